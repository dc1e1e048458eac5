#include "apaddr/shell_command.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

int SystemRunner(const char *command)
{
    // What is still buffered must come out before the command's own output.
    fflush(stdout);
    return system(command);
}

ShellRunner g_shellRunner = SystemRunner;

} // namespace

int RunShellCommand(const char *command) { return g_shellRunner(command); }

ShellRunner SetShellRunner(ShellRunner runner)
{
    ShellRunner previous = g_shellRunner;
    g_shellRunner = runner ? runner : SystemRunner;
    return previous;
}
