// Where the tool's shell commands go: system() unless a test puts its own
// runner in place to see the command texts.
#pragma once

typedef int (*ShellRunner)(const char *command);

// Runs command through the installed runner and returns its status.
int RunShellCommand(const char *command);

// Installs runner (null restores system()) and returns the previous one.
ShellRunner SetShellRunner(ShellRunner runner);
