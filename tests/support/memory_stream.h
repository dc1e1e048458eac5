// A FILE* that writes into memory, for capturing what a program's core
// prints to the stream it is given.
#ifndef TESTS_SUPPORT_MEMORY_STREAM_H
#define TESTS_SUPPORT_MEMORY_STREAM_H

#include <stdio.h>
#include <stdlib.h>

#include <string>

class MemoryStream {
public:
    MemoryStream() : file_(open_memstream(&buf_, &len_)) {}
    ~MemoryStream()
    {
        fclose(file_);
        free(buf_);
    }
    MemoryStream(const MemoryStream &) = delete;
    MemoryStream &operator=(const MemoryStream &) = delete;

    FILE *file() { return file_; }

    // Everything written so far.
    std::string All()
    {
        fflush(file_);
        return std::string(buf_, len_);
    }

    // What was written since the last call.
    std::string New()
    {
        fflush(file_);
        std::string text(buf_ + seen_, len_ - seen_);
        seen_ = len_;
        return text;
    }

private:
    char *buf_ = nullptr;
    size_t len_ = 0;
    size_t seen_ = 0;
    FILE *file_;
};

#endif
