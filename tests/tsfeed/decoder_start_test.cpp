// The decoder supervisor with real processes: the stand-in decoder is
// installed at /usr/local/bin/dide_zazoruzo (hence the sandbox). Each case
// calls CreateDecoderThread in a forked child, since it is one-shot per
// process. A decoder "recorded and running" is a stand-in started by the
// test as an orphan, so that the system reaps it when it ends on status 4.
#include "tests/tsfeed/test_support.h"
#include "tsfeed/decoder_probe.h"
#include "tsfeed/decoder_supervisor.h"
#include "tsfeed/tsfeed_globals.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <regex>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace tsfeed_test;

constexpr const char *kInstalled = "/usr/local/bin/dide_zazoruzo";
constexpr const char *kSettingsFile = "/mnt/zncfg/cur/rv27.conf";
constexpr const char *kSecondCallMark = "--- second call\n";

// SLOW: running, and it goes on for kSlowEndMs after status 4 before it ends.
enum Recorded { NONE, GONE, RUNNING, SLOW };
constexpr int kSlowEndMs = 1500;

bool Runs(Recorded r) { return r == RUNNING || r == SLOW; }
enum Fault { NO_FAULT, VFORK_FAILS, PROGRAM_MISSING };

struct StartCase {
    const char *name;
    Recorded recorded;
    int decoderOk;
    int age; // seconds since iStartTime; negative: the clock is before it
    int appType;
    const char *settings; // settings file, or null for none
    Fault fault;
    // Expected:
    bool started;
    bool replaced; // status 4 raised and the old decoder waited for
    const char *hdmi;
    const char *aspectW;
    const char *aspectH;
};

const char *const kWide720Ntsc = "videoStandard=NTSC\naspectRatio=16:9\nresolution=720p\n";

const StartCase kCases[] = {
    // name                      recorded ok age  type settings  fault       started replaced
    {"NoDecoderRecorded",         NONE,    0,  0,    0, nullptr, NO_FAULT,        true, false, "HDMI_1080p50", "4", "3"},
    {"RecordedButGone",           GONE,    1, 10,  299, nullptr, NO_FAULT,        true, false, "HDMI_1080p50", "4", "3"},
    {"RunningHealthyYoungKept",   RUNNING, 1, 10,  299, nullptr, NO_FAULT,        false, false, "", "", ""},
    {"RunningUnhealthyReplaced",  RUNNING, 0, 10,  299, nullptr, NO_FAULT,        true, true, "HDMI_1080p50", "4", "3"},
    {"SlowToEndIsWaitedFor",      SLOW,    0, 10,  299, nullptr, NO_FAULT,        true, true, "HDMI_1080p50", "4", "3"},
    {"Age1799Kept",               RUNNING, 1, 1799, 299, nullptr, NO_FAULT,       false, false, "", "", ""},
    {"Age1800Replaced",           RUNNING, 1, 1800, 299, nullptr, NO_FAULT,       true, true, "HDMI_1080p50", "4", "3"},
    {"AppType300Replaced",        RUNNING, 1, 10,  300, nullptr, NO_FAULT,        true, true, "HDMI_1080p50", "4", "3"},
    {"ClockBeforeStartTimeKept",  RUNNING, 1, -1000, 299, nullptr, NO_FAULT,      false, false, "", "", ""},
    {"NtscWide720p",              NONE,    0,  0,    0, kWide720Ntsc, NO_FAULT,   true, false, "HDMI_720p59", "16", "9"},
    {"ReplacedWithSettings",      RUNNING, 0, 10,  299, kWide720Ntsc, NO_FAULT,   true, true, "HDMI_720p59", "16", "9"},
    {"VforkFailsRecordsNothing",  NONE,    0,  0,    0, nullptr, VFORK_FAILS,     false, false, "", "", ""},
    {"VforkFailsClearsAGoneRecord", GONE,  1, 10,  299, nullptr, VFORK_FAILS,     false, false, "", "", ""},
    {"ProgramMissingChildEnds",   NONE,    0,  0,    0, nullptr, PROGRAM_MISSING, true, false, nullptr, nullptr, nullptr},
};

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

std::vector<std::string> DecoderArgs(const char *hdmi, const char *w, const char *h)
{
    return {"/usr/local/bin/dide_zazoruzo", "-c", "auto", "-dram", "1", "-ve", "1", "-vd", "0",
            "-no_disp", "-o", "dvi_24", "-f", hdmi, "-dvi_hdmi", "siI9030", "-hdmi2c", "2", "-asp", w, h,
            "-pv", "auto", "-y", "m2t", "-DVB_AV", "/usr/local/bin/temp_file"};
}

bool Exists(pid_t pid) { return kill(pid, 0) == 0 || errno != ESRCH; }

void InstallDecoder()
{
    WriteFile(kInstalled, ReadFile(Bin("dide_zazoruzo")));
    chmod(kInstalled, 0755);
}

// Starts the stand-in decoder as an orphan (the sandbox's first process
// adopts and reaps it) and returns its pid.
pid_t StartOrphanDecoder(const std::string &argsFile, int stopDelayMs, const std::string &endFile = "")
{
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    fflush(nullptr);
    pid_t middle = fork();
    if (middle == 0) {
        pid_t decoder = fork();
        if (decoder == 0) {
            setenv("SIM_DECODER_ARGS", argsFile.c_str(), 1);
            if (!endFile.empty())
                setenv("SIM_DECODER_END", endFile.c_str(), 1);
            if (stopDelayMs > 0)
                setenv("SIM_DECODER_STOP_DELAY_MS", std::to_string(stopDelayMs).c_str(), 1);
            execl(kInstalled, kInstalled, "old", (char *)nullptr);
            _exit(127);
        }
        (void)!write(fds[1], &decoder, sizeof decoder);
        _exit(0);
    }
    pid_t decoder = -1;
    (void)!read(fds[0], &decoder, sizeof decoder);
    close(fds[0]);
    close(fds[1]);
    Wait(middle);
    return decoder;
}

// Sleeps into the first tenth of the next second of the system clock.
void AlignToSecondStart()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    usleep((useconds_t)((1000000000L - now.tv_nsec) / 1000 + 20000));
}

std::string LogLine(const std::string &text)
{
    return "\\[[0-9]+\\]<decoder_supervisor\\.cpp: *[0-9]+>\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] " + text;
}

class DecoderStart : public testing::TestWithParam<StartCase> {
protected:
    static void SetUpTestSuite()
    {
        mkdir("/mnt/zncfg", 0755);
        mkdir("/mnt/zncfg/cur", 0755);
    }
    void SetUp() override
    {
        RemoveFeederIpc();
        unlink(kSettingsFile);
        InstallDecoder();
    }
    void TearDown() override
    {
        for (pid_t pid : started_)
            if (pid > 0)
                kill(pid, SIGTERM);
        RemoveFeederIpc();
    }
    std::vector<pid_t> started_;
};

struct Outcome {
    int childStatus;
    bool saw4;
    bool saw4With3; // status 4 seen together with kind 3
    double seconds; // the call's run time
    time_t before, after;
    PluginInfoTable block;
    std::string log;
};

TEST_P(DecoderStart, Decides)
{
    const StartCase &c = GetParam();
    const std::string tag = std::string("/tmp/") + c.name;
    const std::string newArgs = tag + "-new-args.txt";
    // The old decoder writes there the status (and kind) that ended it.
    const std::string oldEnd = tag + "-old-end.txt";
    if (c.settings != nullptr)
        WriteFile(kSettingsFile, c.settings);
    if (c.fault == PROGRAM_MISSING)
        unlink(kInstalled);
    if (c.fault == VFORK_FAILS && getuid() != 0)
        GTEST_SKIP() << "needs root to run as a user with a process limit";

    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&block, PLUGIN_INFO_KEY));

    pid_t old = 0;
    if (c.recorded == GONE) {
        old = Spawn([] { return 0; });
        Wait(old);
    } else if (Runs(c.recorded)) {
        unlink(oldEnd.c_str());
        old = StartOrphanDecoder(tag + "-old-args.txt", c.recorded == SLOW ? kSlowEndMs : 0, oldEnd);
        started_.push_back(old);
        ASSERT_TRUE(Eventually([&] { return block->bDecoderOk == 1; }, kEventSeconds)) << "the old decoder runs";
    }

    // An age one second below the limit holds only while the clock stays in
    // the same second; a case that crossed a second is run again.
    const bool secondSensitive = c.age == 1799;
    Outcome o;
    for (int attempt = 0; attempt < 3; ++attempt) {
        unlink(newArgs.c_str());
        if (secondSensitive)
            AlignToSecondStart();
        o.before = time(nullptr);
        block->iPid = old;
        block->iAppType = c.appType;
        block->iStartTime = (int32_t)(o.before - c.age);
        block->bDecoderOk = c.decoderOk;
        block->iStatus = -1;
        block->iStatusKind = -1;

        std::string out = tag + ".out";
        pid_t child = Spawn(
            [&] {
                setenv("SIM_DECODER_ARGS", newArgs.c_str(), 1);
                if (c.fault == VFORK_FAILS) {
                    struct rlimit none = {0, 0};
                    if (setgid(65534) != 0 || setuid(65534) != 0 || setrlimit(RLIMIT_NPROC, &none) != 0)
                        return 30;
                }
                if (PluginInfo_Open(&g_pInfoTab, PLUGIN_INFO_KEY) != 0)
                    return 20;
                g_pch = g_pInfoTab;
                int first = CreateDecoderThread();
                PluginInfoTable after;
                memcpy(&after, g_pInfoTab, sizeof after);
                printf("%s", kSecondCallMark);
                int second = CreateDecoderThread();
                after.bDecoderOk = g_pInfoTab->bDecoderOk; // the new decoder's own word
                bool unchanged = memcmp(&after, g_pInfoTab, sizeof after) == 0;
                // Ended children are reaped by the system: the feeder itself
                // sees its decoder that could not start as down, no zombie.
                bool seenDown = c.fault != PROGRAM_MISSING ||
                                Eventually([] { return decoder_IsPlayerAlive() == 1; }, kEventSeconds);
                return first != 0 ? 1 : second != -1 ? 2 : !unchanged ? 3 : !seenDown ? 4 : 0;
            },
            out);
        o.saw4 = false;
        o.saw4With3 = false;
        o.childStatus = -2;
        // Status 4 may stand for only a few milliseconds, which a busy
        // machine can let this loop miss; the old decoder that it ended
        // records what it read, and the loop still sees any 4 raised
        // without reason.
        double start = Now(), end = Now() + kEventSeconds;
        while (Now() < end) {
            if (block->iStatus == 4) {
                o.saw4 = true;
                o.saw4With3 = o.saw4With3 || block->iStatusKind == 3;
            }
            int status;
            if (waitpid(child, &status, WNOHANG) == child) {
                o.childStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
        }
        o.seconds = Now() - start;
        if (Runs(c.recorded)) {
            std::string end = FileExists(oldEnd) ? ReadFile(oldEnd) : "";
            o.saw4 = o.saw4 || end.rfind("status 4 ", 0) == 0;
            o.saw4With3 = o.saw4With3 || end == "status 4 kind 3\n";
        }
        if (o.childStatus == -2) {
            kill(child, SIGKILL);
            Wait(child);
        }
        o.after = time(nullptr);
        memcpy(&o.block, block, sizeof o.block);
        o.log = ReadFile(out);
        if (block->iPid != old && block->iPid > 0)
            started_.push_back(block->iPid);
        if (!secondSensitive || o.after == o.before)
            break;
    }
    if (o.childStatus == 30)
        GTEST_SKIP() << "cannot drop to user 65534 here";
    ASSERT_EQ(0, o.childStatus) << "1: first call failed, 2: second call not -1, 3: second call changed the block, "
                                   "4: the feeder's own ended decoder still counts as running";

    // Log: enter, Old with the record as it stood, then New (or the failure).
    std::vector<std::string> lines = Lines(o.log);
    std::vector<std::string> expected = {
        LogLine("CreateDecoderThread >>> enter \\.\\.\\."),
    };
    if (c.settings == nullptr)
        expected.push_back("\\[-\\] open /mnt/zncfg/cur/rv27\\.conf failed\\.");
    expected.push_back(
        LogLine("CreateDecoderThread >>> Old: iPid=" + std::to_string(old) + ", iAppType=" +
                std::to_string(c.appType)));
    if (c.started)
        expected.push_back(LogLine("CreateDecoderThread >>> New: iPid=" + std::to_string(o.block.iPid) +
                                   ", iAppType=299"));
    if (c.fault == VFORK_FAILS)
        expected.push_back(LogLine("CreateDecoderThread >>> vfork failed: .*"));
    expected.push_back("--- second call");
    ASSERT_EQ(expected.size(), lines.size()) << o.log;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i]))) << lines[i];

    EXPECT_EQ(0, o.block.iStatus);
    EXPECT_EQ(3, o.block.iStatusKind);
    EXPECT_EQ(c.replaced, o.saw4) << "status 4 while waiting for the old decoder";
    EXPECT_EQ(c.replaced, o.saw4With3) << "status 4 comes with kind 3";

    if (c.started) {
        EXPECT_GT(o.block.iPid, 0);
        EXPECT_NE(old, o.block.iPid);
        EXPECT_EQ(299, o.block.iAppType);
        EXPECT_GE(o.block.iStartTime, (int32_t)o.before);
        EXPECT_LE(o.block.iStartTime, (int32_t)o.after);
    } else if (c.fault == VFORK_FAILS) {
        EXPECT_EQ(0, o.block.iPid) << "a failed start records no process, never -1";
        EXPECT_EQ(c.appType, o.block.iAppType);
    } else {
        EXPECT_EQ(old, o.block.iPid);
        EXPECT_EQ(c.appType, o.block.iAppType);
        EXPECT_EQ((int32_t)(o.before - c.age), o.block.iStartTime);
    }

    if (c.started && c.fault == NO_FAULT) {
        ASSERT_TRUE(Eventually([&] { return FileExists(newArgs); }, kEventSeconds)) << "the new decoder runs";
        EXPECT_EQ(DecoderArgs(c.hdmi, c.aspectW, c.aspectH), Lines(ReadFile(newArgs)));
        EXPECT_TRUE(Exists(o.block.iPid));
    }
    if (c.fault == PROGRAM_MISSING) {
        EXPECT_TRUE(Eventually([&] { return !Exists(o.block.iPid); }, kEventSeconds))
            << "the child that cannot exec ends and is reaped";
    }
    if (!c.started) {
        usleep(50 * 1000);
        EXPECT_FALSE(FileExists(newArgs)) << "no decoder was started";
    }
    if (Runs(c.recorded)) {
        if (c.replaced) {
            // The feeder waits (up to about 10 s) until the old one is gone.
            EXPECT_FALSE(Exists(old)) << "the new decoder was started while the old one still ran";
            if (c.recorded == SLOW) {
                EXPECT_GE(o.seconds, kSlowEndMs / 1000.0 - 0.1) << "the wait for the old decoder was cut short";
            }
        } else {
            EXPECT_TRUE(Exists(old)) << "the kept decoder still runs";
        }
    }
    PluginInfo_Detach(&block);
}

INSTANTIATE_TEST_SUITE_P(Decision, DecoderStart, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<StartCase> &info) { return info.param.name; });

// Without a settings file the decoder starts with the defaults, and its
// record outlives the feeder: a later feeder finds it running and keeps it.
TEST_F(DecoderStart, ASecondFeederKeepsTheDecoderTheFirstStarted)
{
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&block, PLUGIN_INFO_KEY));
    auto feeder = [] {
        if (PluginInfo_Open(&g_pInfoTab, PLUGIN_INFO_KEY) != 0)
            return 20;
        g_pch = g_pInfoTab;
        return CreateDecoderThread();
    };
    ASSERT_EQ(0, Wait(Spawn(feeder, "/tmp/first.out")));
    pid_t decoder = block->iPid;
    started_.push_back(decoder);
    ASSERT_TRUE(Eventually([&] { return block->bDecoderOk == 1; }, kEventSeconds));
    ASSERT_EQ(0, Wait(Spawn(feeder, "/tmp/second.out")));
    EXPECT_EQ(decoder, block->iPid);
    EXPECT_TRUE(Exists(decoder));
    EXPECT_EQ(std::string::npos, ReadFile("/tmp/second.out").find("New:"));
    PluginInfo_Detach(&block);
}

} // namespace
