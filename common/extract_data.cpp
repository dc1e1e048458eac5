#include "common/extract_data.h"

#include <string.h>

namespace {

// Index of the first character after the separator, or the length of src
// when there is nothing to copy.
size_t ResultStart(const char *src, int type)
{
    size_t len = strlen(src);
    char sep;
    switch (type) {
    case EXTRACT_AFTER_EQUALS:
        sep = '=';
        break;
    case EXTRACT_AFTER_COLON:
        sep = ':';
        break;
    case EXTRACT_AFTER_BLANK:
        sep = ' ';
        break;
    default:
        return len > 1 ? 1 : len;
    }
    const char *at = static_cast<const char *>(memchr(src, sep, len));
    return at ? static_cast<size_t>(at - src) + 1 : len;
}

} // namespace

size_t extract_data_n(const char *src, char *dst, size_t dstSize, int type)
{
    size_t start = ResultStart(src, type);
    size_t total = strlen(src + start);
    if (dstSize == 0)
        return total;
    size_t n = total < dstSize ? total : dstSize - 1;
    memmove(dst, src + start, n); // callers may cut a line in place
    dst[n] = '\0';
    return total;
}

void extract_data(const char *src, char *dst, int type)
{
    extract_data_n(src, dst, strlen(src) + 1, type);
}
