// The real resetwatch in the sandbox: a FIFO at /dev/ir, keys from the
// keysend remote, factory files in /mnt/zncfg/def, and the fake reboot,
// killall and touch recording their calls.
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

bool WaitForFile(const char *path, int seconds)
{
    for (int i = 0; i < seconds * 100; ++i) {
        if (access(path, F_OK) == 0)
            return true;
        usleep(10000);
    }
    return false;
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
    int WaitExit(int seconds)
    {
        for (int i = 0;; ++i) {
            int status = 0;
            if (waitpid(watcher_, &status, WNOHANG) == watcher_) {
                watcher_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (i >= seconds * 100)
                return -1;
            usleep(10000);
        }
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
    ASSERT_TRUE(WaitForFile("/tmp/jump2setting", 10)) << "the settings key left no marker";
    EXPECT_EQ(-1, WaitExit(0)) << "restored too early";
    EXPECT_EQ("[WiFi_Config]\nssid=home\n", ReadFile("/mnt/zncfg/cur/rv27.conf"));

    ASSERT_EQ(0, KeySend("restore 1"));
    EXPECT_EQ(0, WaitExit(10));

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
    EXPECT_EQ(0, WaitExit(10));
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
    ASSERT_TRUE(WaitForFile("/tmp/jump2setting", 10));
    EXPECT_EQ(-1, WaitExit(0)) << "restored although another key broke the hold";
    EXPECT_EQ("changed\n", ReadFile("/mnt/zncfg/cur/rv27.conf"));

    ASSERT_EQ(0, KeySend("restore"));
    EXPECT_EQ(0, WaitExit(10));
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
    int status = WaitExit(10);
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

// Voluntary context switches and CPU seconds of a process, from /proc.
struct ProcessTimes {
    long switches = -1;
    double cpu = -1;
};

ProcessTimes TimesOf(pid_t pid)
{
    ProcessTimes t;
    std::string dir = "/proc/" + std::to_string(pid);
    std::istringstream status(ReadFile(dir + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            t.switches = std::stol(line.substr(line.find(':') + 1));
    std::string stat = ReadFile(dir + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return t;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15)
            ticks += std::stoull(field);
    t.cpu = (double)ticks / (double)sysconf(_SC_CLK_TCK);
    return t;
}

// With no key activity the watcher sleeps in its waits: it wakes about ten
// times a second (each wait is one sleep, one voluntary switch), uses next to
// no CPU, and prints nothing. Bounds are wide: a loaded machine may delay
// wake-ups, never add many.
TEST_F(Device, IdleWatcherWakesTenTimesASecondAndPrintsNothing)
{
    ASSERT_EQ(0, mkfifo("/dev/ir", 0600));
    watcher_ = StartWatcher();
    // A writer that stays, so the device never reaches end of file.
    int writer = -1;
    for (int i = 0; i < 500 && writer < 0; ++i) {
        writer = open("/dev/ir", O_WRONLY | O_NONBLOCK);
        if (writer < 0)
            usleep(10000);
    }
    ASSERT_GE(writer, 0) << "the watcher did not open the device";
    usleep(200 * 1000);

    ProcessTimes before = TimesOf(watcher_);
    double t0 = Now();
    usleep(1500 * 1000);
    ProcessTimes after = TimesOf(watcher_);
    double seconds = Now() - t0;
    close(writer);
    ASSERT_GE(before.switches, 0);
    ASSERT_GE(before.cpu, 0);

    double wakesPerSecond = (double)(after.switches - before.switches) / seconds;
    EXPECT_GE(wakesPerSecond, 3) << "the waits do not sleep";
    EXPECT_LE(wakesPerSecond, 20) << "the waits are far shorter than a tenth of a second";
    EXPECT_LT((after.cpu - before.cpu) / seconds, 0.05) << "the idle watcher spins";
    EXPECT_EQ(-1, WaitExit(0));
    EXPECT_EQ("Veltor >>> resetwatch start\n", ReadFile(kOut));
    EXPECT_TRUE(Calls().empty());
}

} // namespace
