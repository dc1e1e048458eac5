/*
 * Backslash-escapes text for shell double quotes into a fixed buffer, giving an empty result on
 * overflow.
 */
#include "apaddr/shell_quote.h"

#include <string.h>

bool EscapeForDoubleQuotes(const char *text, char *out, size_t outSize)
{
    if (outSize == 0)
        return false;
    size_t n = 0;
    for (const char *p = text; *p; ++p) {
        bool special = strchr("\"\\$`", *p) != nullptr;
        size_t need = special ? 2 : 1;
        // The >= keeps one byte for the terminator: with outSize 3, "ab" fits but "a$" needs 3
        // bytes and fails.
        if (n + need >= outSize) {
            out[0] = '\0';
            return false;
        }
        if (special)
            out[n++] = '\\';
        out[n++] = *p;
    }
    out[n] = '\0';
    return true;
}
