// Whole-file reads and writes and line splitting for the tests: fixtures,
// logs and outputs are small, so they are handled as strings.
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plx_test {

// The file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces the file's content with text.
inline void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

// What can stand at a file's path in place of a regular file, for
// PlaceAtPath: each marker is told apart by its address, not its text.
inline constexpr char kFifoAtPath[] = "(a FIFO)";
inline constexpr char kLinkToDevZeroAtPath[] = "(a link to /dev/zero)";
inline constexpr char kDirectoryAtPath[] = "(a directory)";

// Puts at path whatever stood there before is replaced by: nothing (null),
// one of the markers above, or a regular file holding the text. False when
// it could not be made.
inline bool PlaceAtPath(const std::string &path, const char *what)
{
    unlink(path.c_str());
    rmdir(path.c_str());
    if (what == nullptr)
        return true;
    if (what == kFifoAtPath)
        return mkfifo(path.c_str(), 0644) == 0;
    if (what == kLinkToDevZeroAtPath)
        return symlink("/dev/zero", path.c_str()) == 0;
    if (what == kDirectoryAtPath)
        return mkdir(path.c_str(), 0755) == 0;
    WriteFile(path, what);
    return FileExists(path);
}

} // namespace plx_test

#endif
