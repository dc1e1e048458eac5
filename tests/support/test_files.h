// Whole-file reads and writes and line splitting for the tests: fixtures,
// logs and outputs are small, so they are handled as strings.
#ifndef TESTS_SUPPORT_TEST_FILES_H
#define TESTS_SUPPORT_TEST_FILES_H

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

} // namespace plx_test

#endif
