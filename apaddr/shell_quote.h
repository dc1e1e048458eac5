// Text placed between double quotes of a shell command.
#pragma once

#include <stddef.h>

// Copies text into out with a backslash before each character that keeps a
// special meaning between double quotes (" \ $ `), so the shell passes the
// text on as it is and runs nothing from it. Returns false, with out empty,
// when the result does not fit outSize bytes.
bool EscapeForDoubleQuotes(const char *text, char *out, size_t outSize);
