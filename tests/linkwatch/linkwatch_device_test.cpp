// The real linkwatch in the sandbox: the fake dmesg over a kernel log the
// test writes, the settings file in /mnt/zncfg/cur, and the fake reconnect
// script at /mnt/wifi_reconnect with the exit codes the test chooses.
#include "tests/linkwatch/syscall_trail.h"
#include "tests/support/child_processes.h"
#include "tests/support/sim_calls.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace plx_test;

const std::string kSource = PLX_SOURCE_DIR;
const char kKernelLog[] = "/tmp/sim-kernel.log";
const char kReconnectCodes[] = "/tmp/sim-reconnect-codes";
const char kErr[] = "/tmp/linkwatch.err";

const std::string kDown = "Veltor >>> get wifi link down\n";
const std::string kUp = "Veltor >>> get wifi link up\n";

void AppendKernelLog(const std::string &line)
{
    std::ofstream(kKernelLog, std::ios::app) << line << "\n";
}

int CountOf(const std::vector<std::string> &calls, const std::string &call)
{
    int n = 0;
    for (const std::string &c : calls)
        n += c == call;
    return n;
}

// True once the log has been cleared `clears` times and the kernel log has
// been read after the last of them: that clearing is over.
bool ClearedAndReadAgain(int clears)
{
    std::vector<std::string> calls = Calls();
    int seen = 0;
    for (const std::string &c : calls) {
        if (c == "dmesg -c")
            ++seen;
        else if (c == "dmesg" && seen >= clears)
            return true;
    }
    return false;
}

// The deadline only ends a wait that will never be met: a busy machine or
// an emulated core may take many times longer than a quiet PC.
bool WaitUntil(const std::function<bool()> &done, int seconds = 60)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (done())
            return true;
        usleep(10000);
    }
    return done();
}

class LinkDevice : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ("1", std::string(getenv("PLX_SANDBOX") ? getenv("PLX_SANDBOX") : ""))
            << "must run inside scripts/sandbox";
        unlink(kCallLog);
        unlink(kKernelLog);
        unlink(kReconnectCodes);
        unlink(kErr);
        ASSERT_EQ(0, system(("mkdir -p /mnt/zncfg/cur && cp " + kSource +
                             "/sim/fakes/wifi_reconnect /mnt/wifi_reconnect").c_str()));
    }
    void TearDown() override
    {
        if (watcher_ > 0) {
            // The commands it was running go too: none of them may write
            // into the next test's files.
            KillGroup(watcher_);
        }
    }
    void StartWatcher() { watcher_ = StartInOwnGroup("linkwatch", 2, kErr); }
    pid_t watcher_ = -1;
};

TEST_F(LinkDevice, DropAndRecoveryRunsTheReconnectScriptUntilItSucceeds)
{
    WriteFile("/mnt/zncfg/cur/rv27.conf", "[Network]\nconnection_Type=WiFi\n[WiFi_Config]\nssid=home\n");
    WriteFile(kReconnectCodes, "1\n0\n");
    // From before the start: cleared unseen.
    AppendKernelLog("[    3.100] wlan0: LINK DOWN, timestamp 3100");
    StartWatcher();
    ASSERT_TRUE(WaitUntil([] { return ClearedAndReadAgain(1); })) << "no start-up clearing";

    AppendKernelLog("[  812.402] wlan0: LINK DOWN, timestamp 812402");
    ASSERT_TRUE(WaitUntil([] { return ReadFile(kErr) == kDown; })) << ReadFile(kErr);
    ASSERT_TRUE(WaitUntil([] { return ClearedAndReadAgain(2); }));

    AppendKernelLog("[  815.117] wlan0: LINK UP, timestamp 815117");
    std::string expected = kDown + kUp + "shell script return result: 256\n" + "shell script return result: 0\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(kErr) == expected; })) << ReadFile(kErr);
    EXPECT_EQ(2, CountOf(Calls(), "wifi_reconnect"));

    // Back to watching: the next drop is reported again.
    AppendKernelLog("[  900.000] wlan0: LINK DOWN, timestamp 900000");
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(kErr) == expected + kDown; })) << ReadFile(kErr);
    EXPECT_EQ(2, CountOf(Calls(), "wifi_reconnect"));
}

TEST_F(LinkDevice, ThreeFailuresWaitForTheNextLinkUpReport)
{
    WriteFile("/mnt/zncfg/cur/rv27.conf", "connection_Type=WiFi\n");
    WriteFile(kReconnectCodes, "1\n2\n1\n0\n");
    StartWatcher();
    ASSERT_TRUE(WaitUntil([] { return ClearedAndReadAgain(1); }));

    // Both reports at once: the link-up one is cleared with the link-down one.
    AppendKernelLog("wlan0: LINK DOWN timestamp 1\nwlan0: LINK UP timestamp 2");
    ASSERT_TRUE(WaitUntil([] { return ClearedAndReadAgain(2); }));
    EXPECT_EQ(kDown, ReadFile(kErr));
    EXPECT_EQ(0, CountOf(Calls(), "wifi_reconnect"));

    AppendKernelLog("wlan0: LINK UP timestamp 3");
    std::string failed = kDown + kUp + "shell script return result: 256\n" + "shell script return result: 512\n" +
                         "shell script return result: 256\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(kErr) == failed; })) << ReadFile(kErr);
    ASSERT_TRUE(WaitUntil([] { return ClearedAndReadAgain(3); }));
    EXPECT_EQ(3, CountOf(Calls(), "wifi_reconnect"));

    AppendKernelLog("wlan0: LINK UP timestamp 4");
    std::string recovered = failed + kUp + "shell script return result: 0\n";
    ASSERT_TRUE(WaitUntil([&] { return ReadFile(kErr) == recovered; })) << ReadFile(kErr);
    EXPECT_EQ(4, CountOf(Calls(), "wifi_reconnect"));
}

// On Wi-Fi with the link up the watcher works for as long as the box is on:
// each pass runs its two checks and then pauses half a second, so the
// checks come about twice a second instead of back to back. Counted in the
// program's own system calls, not against the clock.
TEST_F(LinkDevice, OnWifiWithTheLinkUpEachPassEndsInOnePause)
{
    WriteFile("/mnt/zncfg/cur/rv27.conf", "[Network]\nconnection_Type=WiFi\n");
    StartWatcher();
    ASSERT_TRUE(WaitUntil([] { return ClearedAndReadAgain(1); }));

    const int passes = 4;
    // One pass more than counted: following starts anywhere in a pass.
    Trail trail = FollowPace(watcher_, {passes + 1, 2 * (passes + 2), 120});
    if (trail.attachErrno == ENOSYS)
        GTEST_SKIP() << "no ptrace here (user-mode emulation)";
    ASSERT_EQ(0, trail.attachErrno) << strerror(trail.attachErrno);
    EXPECT_EQ("", trail.ended);

    const std::vector<std::string> &steps = trail.steps;
    auto first = std::find_if(steps.begin(), steps.end(), [](const std::string &s) { return s != "run"; });
    ASSERT_NE(steps.end(), first) << "no pause in " << steps.size() << " commands: the checks run back to back";
    std::vector<std::string> afterFirstPause(first + 1, steps.end());
    std::vector<std::string> expected;
    for (int i = 0; i < passes; ++i)
        expected.insert(expected.end(), {"run", "run", "pause 500000"});
    EXPECT_EQ(expected, afterFirstPause) << "each pass: the Wi-Fi check, the link-down check, one pause";
    EXPECT_EQ("", ReadFile(kErr));
    EXPECT_EQ(0, CountOf(Calls(), "wifi_reconnect"));
}

TEST_F(LinkDevice, NotOnWifiReportsAreClearedAndIgnored)
{
    WriteFile("/mnt/zncfg/cur/rv27.conf", "connection_Type=Ethernet\n");
    StartWatcher();
    ASSERT_TRUE(WaitUntil([] { return CountOf(Calls(), "dmesg -c") >= 1; }));

    AppendKernelLog("wlan0: LINK DOWN timestamp 10");
    // Every pass clears the log; after two more clearings it must be gone.
    int clears = CountOf(Calls(), "dmesg -c");
    ASSERT_TRUE(WaitUntil([&] { return CountOf(Calls(), "dmesg -c") >= clears + 2; }));
    EXPECT_EQ("", ReadFile(kKernelLog));
    EXPECT_EQ("", ReadFile(kErr));
    EXPECT_EQ(0, CountOf(Calls(), "dmesg")) << "the kernel log is never searched off Wi-Fi";
}

} // namespace
