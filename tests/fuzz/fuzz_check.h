// What every fuzz target shares: a check that stops the run with a message
// (abort, so libFuzzer keeps the input as a crash), a reader that takes the
// input apart byte by byte, bytes shown readably in a message, and the
// set-up of targets that need the sandbox or a folder of their own.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#define FUZZ_CHECK(cond, ...)                                                  \
    do {                                                                       \
        if (!(cond)) {                                                         \
            fprintf(stderr, "%s:%d: check failed: %s\n  ", __FILE__, __LINE__, \
                    #cond);                                                    \
            fprintf(stderr, __VA_ARGS__);                                      \
            fputc('\n', stderr);                                               \
            abort();                                                           \
        }                                                                      \
    } while (0)

// Hands out the input from the front; once it runs dry every read says so.
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }
    size_t Left() const { return size_ - pos_; }

    bool Byte(uint8_t *out)
    {
        if (pos_ >= size_)
            return false;
        *out = data_[pos_++];
        return true;
    }

    bool Int16(int *out)
    {
        uint8_t lo, hi;
        if (!Byte(&lo) || !Byte(&hi))
            return false;
        *out = (int16_t)(uint16_t)(lo | (hi << 8));
        return true;
    }

    bool Int32(int32_t *out)
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            uint8_t b;
            if (!Byte(&b))
                return false;
            v |= (uint32_t)b << (8 * i);
        }
        *out = (int32_t)v;
        return true;
    }

    // Up to n bytes (fewer when the input ends).
    const uint8_t *Take(size_t n, size_t *got)
    {
        if (n > Left())
            n = Left();
        const uint8_t *at = data_ + pos_;
        pos_ += n;
        *got = n;
        return at;
    }

    const uint8_t *Rest(size_t *got) { return Take(Left(), got); }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

// Bytes as printable text (others as \xNN), cut after max characters.
inline std::string FuzzShow(const char *data, size_t size, size_t max = 1500)
{
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = (unsigned char)data[i];
        if (c >= 32 && c < 127 && c != '\\') {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out.size() > max ? out.substr(0, max) + "..." : out;
}

inline std::string FuzzShow(const std::string &s, size_t max = 1500) { return FuzzShow(s.data(), s.size(), max); }

// For targets that touch fixed paths or run shell commands: stops unless
// the process runs inside scripts/sandbox.
inline void FuzzRequireSandbox(const char *target)
{
    const char *sandbox = getenv("PLX_SANDBOX");
    if (!sandbox || strcmp(sandbox, "1") != 0) {
        fprintf(stderr, "%s fuzz target: run it through scripts/sandbox\n", target);
        exit(2);
    }
}

// A new folder of the target's own under $TMPDIR (or /tmp).
inline std::string FuzzPrivateFolder(const char *name)
{
    const char *tmp = getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + name + "-XXXXXX";
    FUZZ_CHECK(mkdtemp(&dir[0]) != nullptr, "cannot make a folder for %s", name);
    return dir;
}
