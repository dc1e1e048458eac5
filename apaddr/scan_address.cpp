/*
 * Cuts an access point's address out of one "Address:" line. extract_data_n reports the field's
 * whole length, so a field cut short by the buffer is noticed and gives the empty string.
 */
#include "apaddr/scan_address.h"

#include "apaddr/apaddr_paths.h"
#include "common/extract_data.h"

#include <string.h>

void AddressFromLine(const char *line, bool lineContinues, char *address, size_t addressSize)
{
    if (addressSize == 0)
        return;
    address[0] = '\0';
    char field[FIELD_SIZE];
    size_t total = extract_data_n(line, field, sizeof field, EXTRACT_AFTER_COLON);
    if (lineContinues || total >= sizeof field)
        return;
    // Field: a blank, the address, the line end (missing on a last line).
    size_t begin = total > 0 ? 1 : 0;
    size_t end = total;
    if (end > begin && field[end - 1] == '\n')
        --end;
    size_t len = end - begin;
    if (len >= addressSize)
        len = addressSize - 1;
    memcpy(address, field + begin, len);
    address[len] = '\0';
}
