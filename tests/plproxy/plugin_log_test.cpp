// The console log line: its exact shape, the time fields at a fixed time,
// the cut at 1023 characters, and the off switch; and the millisecond sleep.
#include "plproxy/PyxPlugin_com.h"
#include "plproxy/plugin_log_line.h"
#include "tests/support/child_processes.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <time.h>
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

// The zone for one case, given back afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *tz)
    {
        const char *old = getenv("TZ");
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~ScopedTimeZone()
    {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

TEST(PluginLog, TimeFieldsAtAFixedTime)
{
    struct Case {
        const char *name;
        const char *tz;
        time_t now; // seconds since the epoch, UTC
        const char *line;
    } cases[] = {
        {"single_digits_get_a_leading_zero", "UTC0", 7 * 3600 + 3 * 60 + 9, "[812]<main.c:   42>[07:03:09] hi\n"},
        {"midnight", "UTC0", 86400, "[812]<main.c:   42>[00:00:00] hi\n"},
        {"last_second_of_the_day", "UTC0", 86400 - 1, "[812]<main.c:   42>[23:59:59] hi\n"},
        // One hour east of UTC: the local time is printed, not UTC.
        {"local_time_not_utc", "ONE-1", 7 * 3600 + 3 * 60 + 9, "[812]<main.c:   42>[08:03:09] hi\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScopedTimeZone zone(c.tz);
        MemoryStream out;
        WritePluginLogLine(out.file(), c.now, 812, "main.c", 42, "hi\n");
        EXPECT_EQ(c.line, out.All());
    }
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

// The message buffer holds 1023 characters and its zero: one short of full
// and exactly full come out whole, one over loses its last character.
TEST(PluginLog, MessageAtTheEdgeOfItsBuffer)
{
    struct Case {
        const char *name;
        size_t length;
        size_t kept;
    } cases[] = {
        {"one_short_of_full", 1022, 1022},
        {"exactly_full", 1023, 1023},
        {"one_over_is_cut", 1024, 1023},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.length - 1, 'x');
        text += '\n';
        testing::internal::CaptureStdout();
        PluginLog(1, "main.c", 1, "%s", text.c_str());
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        size_t start = out.find("] ") + 2;
        EXPECT_EQ(text.substr(0, c.kept), out.substr(start));
    }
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

TEST(SleepMs, SleepsMillisecondsNotMicroseconds)
{
    // A lower bound only: a busy machine may sleep longer, never shorter.
    double start = plx_test::Now();
    SleepMs(100);
    EXPECT_GE(plx_test::Now() - start, 0.099);
}

} // namespace
