// plhost run as the whole host around real feeder runs in the sandbox: the
// stand-in decoder answers the decoder-range commands the feeder leaves
// posted, so the run ends with the stop command; a feeder that cannot be
// stopped so is signalled and the summary says why; a stream file that
// cannot be written ends the run with a failure, never a silently cut file.
#include "plproxy/PyxPlugin_com.h"
#include "tests/support/child_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <errno.h>
#include <map>
#include <regex>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>

namespace {

using namespace plx_test;

constexpr const char *kDecoder = "/usr/local/bin/dide_zazoruzo";
// A program that takes no part in the handshake: as the decoder it answers
// nothing, as the feeder it never takes the stop.
constexpr const char *kDeafScript = "#!/bin/sh\nexec sleep 60\n";

void RemoveHostIpc()
{
    for (int key : {PLUGIN_INFO_KEY, STREAM_QUEUE_KEY, EVTQ_SHM_KEY}) {
        int id = shmget(key, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    for (int key : {EVTQ_READ_SEM_KEY, EVTQ_WRITE_SEM_KEY}) {
        int id = semget(key, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
}

void Install(const std::string &path, const std::string &bytes)
{
    unlink(path.c_str()); // a decoder may still run from it
    WriteFile(path, bytes);
    chmod(path.c_str(), 0755);
}

class PlhostRun : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveHostIpc();
        Install(kDecoder, ReadFile(Bin("dide_zazoruzo")));
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-'); // parameterised names
        dir_ = "/tmp/" + name;
        mkdir(dir_.c_str(), 0755);
    }

    // The decoder outlives the feeder: end the one the block records.
    void TearDown() override
    {
        PluginInfoTable *block = nullptr;
        if (PluginInfo_Open(&block, PLUGIN_INFO_KEY) == 0) {
            pid_t decoder = block->iPid;
            if (decoder > 0 && kill(decoder, SIGKILL) == 0)
                Eventually([decoder] { return kill(decoder, 0) != 0; }, 5);
            PluginInfo_Detach(&block);
        }
        RemoveHostIpc();
    }

    // plhost run with args in dir_, the environment added; its exit status
    // and everything it printed.
    RunOutcome Run(const std::vector<std::string> &args, const std::map<std::string, std::string> &env = {})
    {
        std::string out = dir_ + "/host.out";
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            setenv("SIM_DECODER_ARGS", (dir_ + "/decoder-args.txt").c_str(), 1);
            for (const auto &e : env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            std::string plhost = Bin("plhost");
            std::vector<char *> argv = {const_cast<char *>(plhost.c_str()), const_cast<char *>("run")};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = WaitFor(pid, 60);
        return {status, ReadFile(out)};
    }

    // A generated stream of the given seconds at 8 Mbit/s, paced as sent.
    std::map<std::string, std::string> Input(const char *seconds)
    {
        std::string path = dir_ + "/in.ts";
        RunOutcome gen = RunProgram({Bin("tsgen"), "-o", path, "-s", seconds, "-b", "8000000"});
        EXPECT_EQ(0, gen.status) << gen.out;
        return {{"DVBLAST_INPUT", path}, {"DVBLAST_BITRATE", "8000000"}};
    }

    std::string dir_;
};

std::string Summary(const std::string &out)
{
    size_t at = out.rfind("summary: ");
    return at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
}

TEST_F(PlhostRun, DecoderAnswersItsCommandAndTheFeederStopsWithCommandOne)
{
    RunOutcome run = Run({"--seconds", "3", "--post", "200:5@0.5", "1537", "0", "0"});
    EXPECT_EQ(0, run.status) << run.out;
    size_t answer = run.out.find("answer: command 200 -> result 0\n");
    size_t stop = run.out.find("posted: command 1 (stop: time limit)\n");
    ASSERT_NE(std::string::npos, answer) << run.out;
    ASSERT_NE(std::string::npos, stop) << run.out;
    EXPECT_LT(answer, stop);
    EXPECT_NE(std::string::npos, run.out.find("answer: command 1 -> result 0\n")) << run.out;
    EXPECT_NE(std::string::npos, Summary(run.out).find(" stop=\"time limit\" feeder-exit=0 ")) << run.out;
    EXPECT_EQ(std::string::npos, run.out.find("SIGTERM")) << run.out;

    // The decoder answered, not the feeder: it keeps running after the
    // feeder ended, holds the value in the slot, and answers its get alone.
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Open(&block, PLUGIN_INFO_KEY));
    EXPECT_EQ(5, block->aiSetting[0]);
    EXPECT_EQ(0, kill(block->iPid, 0)) << "the decoder runs on";
    PluginInfo_Detach(&block);
    RunOutcome get = RunProgram({Bin("plhost"), "post", "201"});
    EXPECT_EQ(0, get.status) << get.out;
    EXPECT_NE(std::string::npos, get.out.find("result: 5\n")) << get.out;
}

// Whenever the feeder must be signalled, the summary names the real reason.
struct SignalCase {
    const char *name;
    bool deafDecoder; // the installed decoder answers nothing
    bool deafFeeder;  // the feeder never takes the stop
    std::vector<std::string> args;
    const char *reason;
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class PlhostSignals : public PlhostRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(PlhostSignals, SummaryNamesTheReason)
{
    const SignalCase &c = GetParam();
    if (c.deafDecoder)
        Install(kDecoder, kDeafScript);
    std::vector<std::string> args = {"--seconds", "1", "--grace", "0.5"};
    if (c.deafFeeder) {
        Install(dir_ + "/deaf-feeder", kDeafScript);
        args.insert(args.end(), {"--feeder", dir_ + "/deaf-feeder"});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"1537", "0", "0"});
    RunOutcome run = Run(args);
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("plhost: the feeder does not stop; sending SIGTERM\n")) << run.out;
    EXPECT_NE(std::string::npos, Summary(run.out).find(std::string(" stop=\"") + c.reason + "\" feeder-exit=143 "))
        << run.out;
}

const SignalCase kSignalCases[] = {
    {"DecoderRangeCommandNobodyAnswers", true, false, {"--post", "200:5@0.2"},
     "time limit; SIGTERM: command 200 stayed posted, so no stop could be posted"},
    {"FeederIgnoresTheStop", false, true, {}, "time limit; SIGTERM: the stop was not answered"},
    {"FeederIgnoresAStopFromTheCommandLine", false, true, {"--post", "1@0.1"},
     "command line; SIGTERM: the stop was not answered"},
};

INSTANTIATE_TEST_SUITE_P(Stop, PlhostSignals, testing::ValuesIn(kSignalCases),
                         [](const testing::TestParamInfo<SignalCase> &i) { return std::string(i.param.name); });

// A command nobody answers still holds the mailbox when the input is
// drained: the grace counts from the drain, so the run ends long before a
// time limit that lies far beyond the test's deadline.
TEST_F(PlhostRun, GraceAfterTheDrainWhenACommandStaysPosted)
{
    Install(kDecoder, kDeafScript);
    RunOutcome run = Run({"--seconds", "100000", "--grace", "0.5", "--post", "200:5@0.2", "1537", "0", "0"},
                         Input("1"));
    ASSERT_NE(-2, run.status) << "plhost run still waited for the time limit\n" << run.out;
    EXPECT_EQ(1, run.status) << run.out;
    EXPECT_NE(std::string::npos, run.out.find("the stop (input drained) waits for its answer\n")) << run.out;
    EXPECT_NE(std::string::npos,
              Summary(run.out).find(" stop=\"input drained; SIGTERM: command 200 stayed posted, so no stop could be "
                                    "posted\" feeder-exit=143 "))
        << run.out;
}

// A stream file that cannot take the stream: the failure is reported with
// what the file holds, the feeder is stopped as usual, and the run fails.
struct OutCase {
    const char *name;
    const char *path;
    const char *reason; // strerror text
};

void PrintTo(const OutCase &c, std::ostream *os) { *os << c.name; }

class PlhostOut : public PlhostRun, public testing::WithParamInterface<OutCase> {
protected:
    void TearDown() override
    {
        umount("/tmp/tiny");
        PlhostRun::TearDown();
    }
};

TEST_P(PlhostOut, WriteFailureEndsTheRunWithAFailure)
{
    const OutCase &c = GetParam();
    mkdir("/tmp/tiny", 0755);
    ASSERT_EQ(0, mount("tiny", "/tmp/tiny", "tmpfs", 0, "size=64k")) << strerror(errno);
    std::string fifo = "/tmp/tiny/pipe";
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0644));
    // The pipe's reader takes one block's worth and goes away.
    pid_t reader = Spawn([&fifo] {
        int fd = open(fifo.c_str(), O_RDONLY);
        char buf[4096];
        for (int got = 0; got < 37600;) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            got += (int)n;
        }
        return 0;
    });

    RunOutcome run = Run({"--out", c.path, "1537", "0", "0"}, Input("2"));
    if (std::string(c.path) != fifo) { // free the reader: it waits for a writer
        int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            close(fd);
    }
    Wait(reader);

    EXPECT_EQ(1, run.status) << run.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.out, m,
                                  std::regex(std::string("plhost: cannot write ") + c.path + ": " + c.reason +
                                             " \\(([0-9]+) of ([0-9]+) bytes stored\\)\n")))
        << run.out;
    EXPECT_LT(std::stoull(m[1]), std::stoull(m[2]));
    struct stat st;
    if (stat(c.path, &st) == 0 && S_ISREG(st.st_mode)) {
        EXPECT_EQ(std::stoull(m[1]), (unsigned long long)st.st_size) << "the file holds what is reported";
    }
    EXPECT_NE(std::string::npos, run.out.find("posted: command 1 (stop: output write failed)\n")) << run.out;
    EXPECT_NE(std::string::npos, Summary(run.out).find(" stop=\"output write failed\" feeder-exit=0 ")) << run.out;
}

const OutCase kOutCases[] = {
    {"FullDevice", "/dev/full", "No space left on device"},
    {"DiskFillsUp", "/tmp/tiny/out.ts", "No space left on device"}, // the last write is short
    {"PipeReaderGone", "/tmp/tiny/pipe", "Broken pipe"},
};

INSTANTIATE_TEST_SUITE_P(Out, PlhostOut, testing::ValuesIn(kOutCases),
                         [](const testing::TestParamInfo<OutCase> &i) { return std::string(i.param.name); });

} // namespace
