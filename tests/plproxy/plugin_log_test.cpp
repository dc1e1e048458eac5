// The console log line: its exact shape, the cut at 1023 characters, and
// the off switch.
#include "plproxy/PyxPlugin_com.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

std::string Captured(void (*log)())
{
    testing::internal::CaptureStdout();
    log();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(PluginLog, LineShape)
{
    std::string out = Captured([] { PluginLog(1, "main.c", 42, "hello %s %d\n", "there", 7); });
    std::smatch m;
    ASSERT_TRUE(std::regex_match(out, m, std::regex(R"(\[(\d+)\]<main\.c:   42>\[(\d\d):(\d\d):(\d\d)\] hello there 7\n)")))
        << out;
    EXPECT_EQ(std::to_string(getpid()), m[1].str());
    EXPECT_LT(std::stoi(m[2].str()), 24);
}

TEST(PluginLog, LineNumberRightAlignedAndMessageKeptAsIs)
{
    struct Case {
        int line;
        const char *field;
    } cases[] = {{1, ":    1>"}, {12345, ":12345>"}, {123456, ":123456>"}};
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        PluginLog(1, "x.c", c.line, "Semop error!\n\r");
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(c.field)) << out;
        EXPECT_EQ("] Semop error!\n\r", out.substr(out.size() - 16)) << "no line end is added";
    }
}

TEST(PluginLog, LongMessageIsCutAt1023Characters)
{
    std::string longText(3000, 'x');
    testing::internal::CaptureStdout();
    PluginLog(1, "main.c", 1, "%s", longText.c_str());
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    size_t start = out.find("] ") + 2;
    EXPECT_EQ(std::string(1023, 'x'), out.substr(start));
}

TEST(PluginLog, MacroNamesTheSourceFileNotItsPath)
{
    std::string out = Captured([] { PLUGIN_LOG("x\n"); });
    EXPECT_NE(std::string::npos, out.find("]<plugin_log_test.cpp:")) << out;
}

TEST(PluginLog, OffWritesNothing)
{
    EXPECT_EQ("", Captured([] { PluginLog(0, "main.c", 1, "hidden\n"); }));
}

} // namespace
