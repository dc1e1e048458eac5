// The real resetwatch in the sandbox: a FIFO at /dev/ir, keys from the
// keysend remote, factory files in /mnt/zncfg/def, and the fake reboot,
// killall and touch recording their calls.
#include "resetwatch/resetwatch_const.h"
#include "tests/support/child_processes.h"
#include "tests/support/sim_calls.h"
#include "tests/support/test_files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace plx_test;

const std::string kBin = PLX_BIN_DIR;
const char kOut[] = "/tmp/resetwatch.out";

pid_t StartWatcher() { return StartInOwnGroup("resetwatch", 1, kOut); }

bool WaitForFile(const char *path)
{
    return Eventually([&] { return access(path, F_OK) == 0; }, kEventSeconds);
}

int KeySend(const std::string &args)
{
    return system((kBin + "/keysend " + args).c_str());
}

int CountOf(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

class Device : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ("1", std::string(getenv("PLX_SANDBOX") ? getenv("PLX_SANDBOX") : ""))
            << "must run inside scripts/sandbox";
        ASSERT_EQ(0, access((kBin + "/keysend").c_str(), X_OK)) << "keysend is not built";
        unlink(kCallLog);
        unlink("/tmp/jump2setting");
        unlink("/dev/ir");
        ASSERT_EQ(0, system("rm -rf /mnt/zncfg && mkdir -p /mnt/zncfg/def /mnt/zncfg/cur"));
    }
    void TearDown() override
    {
        if (watcher_ > 0) {
            // The commands it was running go too: none of them may write
            // into the next test's files.
            KillGroup(watcher_);
        }
    }

    // The watcher's exit status, or -1 while it still runs after the time.
    int WaitExit(double seconds = kEventSeconds)
    {
        int status = 0;
        if (!Eventually([&] { return waitpid(watcher_, &status, WNOHANG) == watcher_; }, seconds))
            return -1;
        watcher_ = -1;
        return ExitCode(status);
    }

    pid_t watcher_ = -1;
};

TEST_F(Device, HeldRestoreKeyRestoresFactoryFilesAndReboots)
{
    WriteFile("/mnt/zncfg/def/rv27.conf", "[WiFi_Config]\nssid=factory\n");
    WriteFile("/mnt/zncfg/def/display.conf", "resolution=720p\n");
    WriteFile("/mnt/zncfg/cur/rv27.conf", "[WiFi_Config]\nssid=home\n");
    WriteFile("/mnt/zncfg/cur/notes.txt", "kept\n");
    ASSERT_EQ(0, mkfifo("/dev/ir", 0600));

    watcher_ = StartWatcher();
    ASSERT_EQ(0, KeySend("restore 50"));
    // The settings key in the middle of the hold neither resets nor counts.
    ASSERT_EQ(0, KeySend("settings"));
    ASSERT_TRUE(WaitForFile("/tmp/jump2setting")) << "the settings key left no marker";
    EXPECT_EQ(-1, WaitExit(0)) << "restored too early";
    EXPECT_EQ("[WiFi_Config]\nssid=home\n", ReadFile("/mnt/zncfg/cur/rv27.conf"));

    ASSERT_EQ(0, KeySend("restore 1"));
    EXPECT_EQ(0, WaitExit());

    EXPECT_EQ("[WiFi_Config]\nssid=factory\n", ReadFile("/mnt/zncfg/cur/rv27.conf"));
    EXPECT_EQ("resolution=720p\n", ReadFile("/mnt/zncfg/cur/display.conf"));
    EXPECT_EQ("kept\n", ReadFile("/mnt/zncfg/cur/notes.txt"));
    std::vector<std::string> expected = {"killall -9 display_ascii", "touch /tmp/jump2setting", "reboot"};
    EXPECT_EQ(expected, Calls());

    std::string out = ReadFile(kOut);
    EXPECT_EQ(0u, out.find("Veltor >>> resetwatch start\n")) << out;
    EXPECT_EQ(51, CountOf(out, "read data:\tkey value = eb1419f8\n")) << out;
    EXPECT_EQ(1, CountOf(out, "read data:\tkey value = f10e19f8\n")) << out;
}

TEST_F(Device, RestoreKeysSentSlowlyStillCount)
{
    WriteFile("/mnt/zncfg/def/rv27.conf", "factory\n");
    WriteFile("/mnt/zncfg/cur/rv27.conf", "changed\n");
    ASSERT_EQ(0, mkfifo("/dev/ir", 0600));

    watcher_ = StartWatcher();
    // A held key, codes 50 ms apart, in three bursts from three writers:
    // the ends of file between them neither count nor stop the watch.
    for (int burst = 0; burst < 3; ++burst)
        ASSERT_EQ(0, KeySend("restore 17 50"));
    EXPECT_EQ(0, WaitExit());
    EXPECT_EQ("factory\n", ReadFile("/mnt/zncfg/cur/rv27.conf"));
    EXPECT_EQ(std::vector<std::string>{"reboot"}, Calls());
}

TEST_F(Device, AnotherKeyBreaksTheHold)
{
    WriteFile("/mnt/zncfg/def/rv27.conf", "factory\n");
    WriteFile("/mnt/zncfg/cur/rv27.conf", "changed\n");
    ASSERT_EQ(0, mkfifo("/dev/ir", 0600));

    watcher_ = StartWatcher();
    ASSERT_EQ(0, KeySend("restore 50"));
    ASSERT_EQ(0, KeySend("0x12345678"));
    ASSERT_EQ(0, KeySend("restore 50"));
    ASSERT_EQ(0, KeySend("settings"));
    ASSERT_TRUE(WaitForFile("/tmp/jump2setting"));
    EXPECT_EQ(-1, WaitExit(0)) << "restored although another key broke the hold";
    EXPECT_EQ("changed\n", ReadFile("/mnt/zncfg/cur/rv27.conf"));

    ASSERT_EQ(0, KeySend("restore"));
    EXPECT_EQ(0, WaitExit());
    EXPECT_EQ("factory\n", ReadFile("/mnt/zncfg/cur/rv27.conf"));
}

// Anything at /dev/ir that is neither a character device nor a FIFO is
// refused as a device that cannot be opened: a regular file holding restore
// codes would otherwise be read again at every end of file, and the held key
// it seems to show would restore the settings and reboot.
struct RefusedCase {
    const char *name;
    const char *kind; // "missing", "regular", "directory", "link-to-regular"
};

void PrintTo(const RefusedCase &c, std::ostream *os) { *os << c.name; }

class RefusedDevice : public Device, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedDevice, IsReportedAndEndsTheProgram)
{
    const RefusedCase &c = GetParam();
    const std::string restoreCode("\xf8\x19\x14\xeb", 4);
    WriteFile("/mnt/zncfg/def/rv27.conf", "factory\n");
    WriteFile("/mnt/zncfg/cur/rv27.conf", "changed\n");
    std::string kind = c.kind;
    if (kind == "regular") {
        WriteFile("/dev/ir", restoreCode);
    } else if (kind == "directory") {
        ASSERT_EQ(0, mkdir("/dev/ir", 0755));
    } else if (kind == "link-to-regular") {
        WriteFile("/tmp/ir-codes", restoreCode);
        ASSERT_EQ(0, symlink("/tmp/ir-codes", "/dev/ir"));
    }

    watcher_ = StartWatcher();
    int status = WaitExit();
    rmdir("/dev/ir");
    EXPECT_NE(0, status);
    EXPECT_NE(-1, status) << "still running";
    EXPECT_EQ("Veltor >>> resetwatch start\nDevice /dev/ir open failure\n", ReadFile(kOut));
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ("changed\n", ReadFile("/mnt/zncfg/cur/rv27.conf")) << "the settings were restored";
}

INSTANTIATE_TEST_SUITE_P(NotADevice, RefusedDevice,
                         testing::Values(RefusedCase{"Missing", "missing"},
                                         RefusedCase{"RegularFileWithARestoreCode", "regular"},
                                         RefusedCase{"Directory", "directory"},
                                         RefusedCase{"LinkToARegularFile", "link-to-regular"}),
                         [](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// With no key activity the watcher sleeps one wait period at a time: it
// makes its wakes (one voluntary switch each) and makes them no faster than
// one a period, and it prints nothing. Counted in wakes, not in seconds of
// CPU: a busy machine only delays the wakes, never adds any, and a watcher
// that spins without sleeping makes none.
TEST_F(Device, IdleWatcherSleepsAWaitPeriodAtATimeAndPrintsNothing)
{
    constexpr long kWakes = 20;
    ASSERT_EQ(0, mkfifo("/dev/ir", 0600));
    watcher_ = StartWatcher();
    // A writer that stays, so the device never reaches end of file.
    int writer = -1;
    ASSERT_TRUE(Eventually(
        [&] {
            writer = open("/dev/ir", O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        kEventSeconds))
        << "the watcher did not open the device";
    // Its next wake: it is in its loop.
    long opened = VoluntarySwitches(watcher_);
    ASSERT_GE(opened, 0);
    ASSERT_TRUE(Eventually([&] { return VoluntarySwitches(watcher_) > opened; }, kEventSeconds))
        << "the watcher does not sleep in its waits";

    long before = VoluntarySwitches(watcher_);
    double start = Now();
    bool woke = Eventually([&] { return VoluntarySwitches(watcher_) >= before + kWakes; }, kEventSeconds);
    double seconds = Now() - start;
    close(writer);
    ASSERT_TRUE(woke) << "the watcher does not sleep in its waits";
    // kWakes wakes span at least kWakes - 1 whole periods; half of that
    // leaves room for a wake counted early, none for a shorter wait.
    EXPECT_GE(seconds, 0.5 * (double)kWakes * (double)IR_WAIT_USEC / 1e6)
        << "the waits are far shorter than a wait period";
    EXPECT_EQ(-1, WaitExit(0));
    EXPECT_EQ("Veltor >>> resetwatch start\n", ReadFile(kOut));
    EXPECT_TRUE(Calls().empty());
}

} // namespace
