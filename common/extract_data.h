// The line-splitting helper shared by the stream feeder and the Wi-Fi
// access-point tool: takes the part of a settings or scan line that follows
// its separator.
#pragma once

#include <stddef.h>

// Separator chosen by the type argument; any other type skips one character.
enum {
    EXTRACT_AFTER_EQUALS = 1, // '='
    EXTRACT_AFTER_COLON = 2,  // ':'
    EXTRACT_AFTER_BLANK = 3,  // ' '
};

// Copies into dst the part of src after the first separator (or, for a type
// outside 1 to 3, after the first character), up to the end of src, line
// ending included, nothing trimmed; dst is always zero-terminated. src
// without the separator, or with nothing after it, gives "". dst must hold
// at least strlen(src) + 1 bytes; use extract_data_n for a smaller buffer.
void extract_data(const char *src, char *dst, int type);

// The same for a dst of dstSize bytes: the result is cut to dstSize - 1
// characters (nothing is written when dstSize is 0). Returns the length of
// the whole result, so a value >= dstSize means it was cut.
size_t extract_data_n(const char *src, char *dst, size_t dstSize, int type);
