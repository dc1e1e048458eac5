// The line-splitting helper: which part of a line each separator type keeps,
// and the bounded form never writing past its buffer.
#include "common/extract_data.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char *name;
    const char *text;
    int type;
    const char *expected;
};

const SplitCase kSplitCases[] = {
    {"equals_keeps_line_end", "resolution=1080i\n", 1, "1080i\n"},
    {"equals_first_of_several", "a=b=c\r\n", 1, "b=c\r\n"},
    {"colon_scan_address_line", "          Cell 01 - Address: 00:11:22:33:44:55\n", 2,
     " 00:11:22:33:44:55\n"},
    {"blank_first_blank", "key value with blanks \n", 3, "value with blanks \n"},
    {"separator_first", "=value", 1, "value"},
    {"colon_first", ":x:y", 2, "x:y"},
    {"separator_last", "key=", 1, ""},
    {"colon_last", "Address:", 2, ""},
    {"blank_last", "word ", 3, ""},
    {"separator_only", "=", 1, ""},
    {"no_separator", "no equals sign here\n", 1, ""},
    {"no_colon", "key=value", 2, ""},
    {"no_blank", "a\tb", 3, ""},
    {"empty_text", "", 2, ""},
    {"other_separators_ignored", "a:b c=d", 3, "c=d"},
    {"type_0_skips_first", "xhello\n", 0, "hello\n"},
    {"type_4_skips_first", "=abc", 4, "abc"},
    {"type_negative_skips_first", "-1", -7, "1"},
    {"type_large_skips_first", "ab", 1000, "b"},
    {"other_type_one_char", "x", 4, ""},
    {"other_type_empty", "", 4, ""},
    {"high_bytes_kept", "ssid=Caf\xc3\xa9\n", 1, "Caf\xc3\xa9\n"},
};

TEST(ExtractData, Table)
{
    for (const SplitCase &c : kSplitCases) {
        SCOPED_TRACE(c.name);
        // Filled with a marker so a missing terminator shows.
        std::vector<char> dst(strlen(c.text) + 1, '#');
        extract_data(c.text, dst.data(), c.type);
        EXPECT_STREQ(c.expected, dst.data());

        char big[256];
        memset(big, '#', sizeof big);
        EXPECT_EQ(strlen(c.expected), extract_data_n(c.text, big, sizeof big, c.type));
        EXPECT_STREQ(c.expected, big);
    }
}

struct BoundedCase {
    const char *name;
    const char *text;
    int type;
    size_t dstSize;
    const char *expected;
    size_t total;
};

const BoundedCase kBoundedCases[] = {
    {"fits_exactly", "k=abc", 1, 4, "abc", 3},
    {"cut_by_one", "k=abcd", 1, 4, "abc", 4},
    {"cut_long_line_end_lost", "Address: 00:11:22:33:44:55\n", 2, 10, " 00:11:22", 19},
    {"size_one_gives_empty", "k=abc", 1, 1, "", 3},
    {"no_separator_small_buffer", "abc", 1, 2, "", 0},
    {"other_type_cut", "xabcdef", 9, 3, "ab", 6},
};

TEST(ExtractData, BoundedCutsToFit)
{
    for (const BoundedCase &c : kBoundedCases) {
        SCOPED_TRACE(c.name);
        // Guard bytes on both sides of the buffer the call may use.
        std::string area(c.dstSize + 16, '#');
        char *dst = &area[8];
        EXPECT_EQ(c.total, extract_data_n(c.text, dst, c.dstSize, c.type));
        EXPECT_STREQ(c.expected, dst);
        EXPECT_EQ(std::string(8, '#'), area.substr(0, 8));
        EXPECT_EQ(std::string(8, '#'), area.substr(8 + c.dstSize));
    }
}

// A value buffer of the settings reader's size (200 bytes) and a small one:
// a value one short of full, exactly full and one over. The buffer is a heap
// block of exactly that size (a sanitizer build sees any byte past it) with
// guard bytes checked after it as well.
struct EdgeCase {
    const char *name;
    size_t dstSize;
    size_t valueLength; // characters after the '='
    size_t kept;
};

const EdgeCase kEdgeCases[] = {
    {"value_one_short_of_full", 200, 198, 198},
    {"value_exactly_full", 200, 199, 199},
    {"value_one_over_is_cut", 200, 200, 199},
    {"small_one_short_of_full", 4, 2, 2},
    {"small_exactly_full", 4, 3, 3},
    {"small_one_over_is_cut", 4, 4, 3},
};

TEST(ExtractData, BoundedAtTheEdgeOfTheBuffer)
{
    for (const EdgeCase &c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        std::string value;
        for (size_t i = 0; i < c.valueLength; ++i)
            value += (char)('a' + i % 26);
        std::string line = "key=" + value;
        std::vector<char> exact(c.dstSize, '#');
        EXPECT_EQ(c.valueLength, extract_data_n(line.c_str(), exact.data(), exact.size(), 1));
        EXPECT_EQ(value.substr(0, c.kept), std::string(exact.data()));

        std::string area(c.dstSize + 16, '#');
        extract_data_n(line.c_str(), &area[0], c.dstSize, 1);
        EXPECT_EQ(value.substr(0, c.kept), std::string(area.c_str()));
        EXPECT_EQ(std::string(16, '#'), area.substr(c.dstSize)) << "written past the buffer";
    }
}

TEST(ExtractData, BoundedSizeZeroWritesNothing)
{
    char guard = '#';
    EXPECT_EQ(3u, extract_data_n("k=abc", &guard, 0, 1));
    EXPECT_EQ('#', guard);
}

TEST(ExtractData, InPlace)
{
    char line[] = "key=value\n";
    extract_data(line, line, 1);
    EXPECT_STREQ("value\n", line);
}

} // namespace
