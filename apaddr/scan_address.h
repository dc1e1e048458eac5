// The access-point address on one "Address:" line of the scan output.
#pragma once

#include <stddef.h>

// Fills address (addressSize bytes, always zero-terminated) from a line that
// holds "Address:": the text after the first colon without its leading blank
// and its line end. A line whose text after the colon does not fit the
// field buffer (FIELD_SIZE - 1 characters), or that goes on beyond what was
// read (lineContinues), gives the empty string: its address is not all there.
void AddressFromLine(const char *line, bool lineContinues, char *address, size_t addressSize);
