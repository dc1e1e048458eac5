// The line-splitting helper on any text and any type, against a plain model
// of its rule; the bounded form gets a buffer of exactly dstSize bytes on the
// heap, so a byte written past it stops the run.
//
// Input: type byte, dstSize byte, then the text (cut at its first zero byte,
// as the helper sees it).
#include "common/extract_data.h"

#include "fuzz_check.h"

#include <limits.h>
#include <string.h>

#include <memory>
#include <string>

namespace {

const unsigned char kCanary = 0xA5;

int TypeFromByte(uint8_t b)
{
    if (b == 0x7f)
        return INT_MAX;
    if (b == 0x80)
        return INT_MIN;
    return (int8_t)b;
}

// The rule: after the first separator of type 1 to 3, else from index 1;
// text without its separator, or with nothing after it, gives "".
std::string Expected(const std::string &src, int type)
{
    char sep;
    switch (type) {
    case 1: sep = '='; break;
    case 2: sep = ':'; break;
    case 3: sep = ' '; break;
    default: return src.size() > 1 ? src.substr(1) : std::string();
    }
    size_t at = src.find(sep);
    return at == std::string::npos ? std::string() : src.substr(at + 1);
}

// A heap copy of exactly the text and its zero byte, so any read past the
// end of src is caught too.
std::unique_ptr<char[]> HeapText(const std::string &text)
{
    std::unique_ptr<char[]> p(new char[text.size() + 1]);
    memcpy(p.get(), text.c_str(), text.size() + 1);
    return p;
}

void CheckUnbounded(const std::string &src, int type, const std::string &want)
{
    std::unique_ptr<char[]> in = HeapText(src);
    size_t size = src.size() + 1;
    std::unique_ptr<char[]> out(new char[size]);
    memset(out.get(), kCanary, size);
    extract_data(in.get(), out.get(), type);
    FUZZ_CHECK(memcmp(out.get(), want.c_str(), want.size() + 1) == 0, "type %d: result differs from the model",
               type);
    for (size_t i = want.size() + 1; i < size; ++i)
        FUZZ_CHECK((unsigned char)out[i] == kCanary, "type %d: byte %zu after the terminator written", type, i);
    FUZZ_CHECK(memcmp(in.get(), src.c_str(), size) == 0, "type %d: source changed", type);

    // A line cut in place, as callers may do with their line buffer.
    std::unique_ptr<char[]> same = HeapText(src);
    extract_data(same.get(), same.get(), type);
    FUZZ_CHECK(strcmp(same.get(), want.c_str()) == 0, "type %d: cut in place differs from the model", type);
}

void CheckBounded(const std::string &src, int type, size_t dstSize, const std::string &want)
{
    std::unique_ptr<char[]> in = HeapText(src);
    // Exactly dstSize bytes (none at all for 0): the sanitizer sees any
    // byte written past them.
    std::unique_ptr<char[]> out(new char[dstSize]);
    if (dstSize > 0)
        memset(out.get(), kCanary, dstSize);
    size_t total = extract_data_n(in.get(), out.get(), dstSize, type);
    FUZZ_CHECK(total == want.size(), "type %d size %zu: total %zu, model %zu", type, dstSize, total, want.size());
    if (dstSize == 0)
        return;
    size_t kept = want.size() < dstSize ? want.size() : dstSize - 1;
    FUZZ_CHECK(memcmp(out.get(), want.data(), kept) == 0 && out[kept] == '\0',
               "type %d size %zu: not the model's first %zu characters, terminated", type, dstSize, kept);
    for (size_t i = kept + 1; i < dstSize; ++i)
        FUZZ_CHECK((unsigned char)out[i] == kCanary, "type %d size %zu: byte %zu after the terminator written", type,
                   dstSize, i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t typeByte = 0, sizeByte = 0;
    in.Byte(&typeByte);
    in.Byte(&sizeByte);
    size_t n;
    const uint8_t *text = in.Rest(&n);
    std::string src((const char *)text, strnlen((const char *)text, n));

    int type = TypeFromByte(typeByte);
    std::string want = Expected(src, type);
    CheckUnbounded(src, type, want);
    CheckBounded(src, type, sizeByte, want);
    // The bounded form with room to spare must give the unbounded result.
    CheckBounded(src, type, src.size() + 1, want);
    return 0;
}
