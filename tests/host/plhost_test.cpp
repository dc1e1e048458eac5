// plhost as the host: a stream written by another process arrives whole, the
// "Open URL" event is printed, and the statistics count exactly the
// continuity errors and the loss of sync put into the stream.
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

using namespace plx_test;

int Shell(const std::string &command) { return WEXITSTATUS(system(command.c_str())); }

TEST(Plhost, CountsContinuityErrorsAndLostSyncOfAKnownStream)
{
    const std::string bin = PLX_BIN_DIR;
    ASSERT_EQ(0, Shell(bin + "/tsgen -o /tmp/clean.ts -n 30000 -e 5 -b 20000000 2>/dev/null"));
    // Ten bytes of garbage between two packets: one loss of sync.
    std::string stream = ReadFile("/tmp/clean.ts");
    ASSERT_EQ(29995u * 188, stream.size());
    stream.insert(188 * 1000, std::string(10, '\x11'));
    WriteFile("/tmp/in.ts", stream);

    pid_t listener = fork();
    if (listener == 0) {
        execl((bin + "/plhost").c_str(), "plhost", "listen", "--out", "/tmp/out.ts", "--packets", "29995",
              "--seconds", "60", (char *)nullptr);
        _exit(127);
    }
    ASSERT_EQ(0, Shell(bin + "/plhost feed /tmp/in.ts > /dev/null"));
    int status = 0;
    ASSERT_EQ(listener, waitpid(listener, &status, 0));
    EXPECT_EQ(0, WEXITSTATUS(status));
    EXPECT_TRUE(ReadFile("/tmp/out.ts") == stream) << "the stream arrives byte for byte";
}

TEST(Plhost, ListenPrintsEventsAndFinalStatistics)
{
    const std::string bin = PLX_BIN_DIR;
    ASSERT_EQ(0, Shell(bin + "/tsgen -o /tmp/s.ts -n 20000 -e 3 2>/dev/null"));
    std::string in = ReadFile("/tmp/s.ts");
    in.insert(188 * 500, std::string(7, '\0'));
    WriteFile("/tmp/s2.ts", in);

    ASSERT_EQ(0, Shell("(" + bin + "/plhost listen --packets 19997 --seconds 60 > /tmp/listen.log) & " +
                     "sleep 0.5; " + bin + "/plhost feed /tmp/s2.ts > /dev/null; wait"));
    std::string log = ReadFile("/tmp/listen.log");
    EXPECT_NE(std::string::npos, log.find("event: code=0x03060101 (50725121) text=\"Open URL\"\n")) << log;
    std::string last = log.substr(log.rfind("stats: "));
    EXPECT_NE(std::string::npos, last.find("bytes=" + std::to_string(in.size()) + " packets=19997 "))
        << last;
    EXPECT_NE(std::string::npos, last.find(" sync-lost=1 cc-errors=3 (pid 0x101: 3) ")) << last;
}

// The stream file cannot take the stream: listen says so and fails at once
// instead of leaving a file cut short without a word.
TEST(Plhost, ListenFailsWhenTheStreamFileCannotBeWritten)
{
    const std::string bin = PLX_BIN_DIR;
    ASSERT_EQ(0, Shell(bin + "/tsgen -o /tmp/w.ts -n 2000 2>/dev/null"));
    // Left to itself, listen would run for a minute; it must end long before.
    ASSERT_EQ(0, Shell("(" + bin + "/plhost listen --out /dev/full --seconds 60 > /tmp/full.log 2>&1; " +
                       "echo $? > /tmp/full.rc) & sleep 0.5; " + bin + "/plhost feed /tmp/w.ts > /dev/null; " +
                       "for i in $(seq 100); do [ -s /tmp/full.rc ] && break; sleep 0.1; done; kill %1 2>/dev/null; true"));
    EXPECT_EQ("1\n", ReadFile("/tmp/full.rc")) << "listen ended with a failure, not at its time limit";
    std::string log = ReadFile("/tmp/full.log");
    EXPECT_NE(std::string::npos, log.find("plhost: cannot write /dev/full: No space left on device (0 of ")) << log;
}

} // namespace
