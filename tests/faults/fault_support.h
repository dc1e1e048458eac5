// What the fault tests share: a host around real feeder processes (event
// queue, control block with its magic value, the stand-in decoder installed
// at /usr/local/bin), generated input through a FIFO, and a check of the
// stream the host's reader hands on.
#ifndef TESTS_FAULTS_FAULT_SUPPORT_H
#define TESTS_FAULTS_FAULT_SUPPORT_H

#include "sim/host/control_block.h"
#include "sim/host/stream_reader.h"
#include "tests/faults/packet_matcher.h"
#include "tests/tsfeed/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdlib.h>
#include <sys/stat.h>

namespace faults {

using namespace tsfeed_test;

constexpr const char *kDecoderArgs = "/tmp/decoder-args.txt";

// Sink of the host's reader: every packet must match the generated stream,
// and every gap in it must have been announced by a reset of the queue.
struct StreamCheck {
    PacketMatcher *matcher = nullptr;
    const StreamReader *reader = nullptr;
    uint64_t resetsSeen = 0;      // reader->resets at the last packet
    uint64_t unannouncedGaps = 0; // losses the reader was not told of
    uint64_t packets = 0;
    uint64_t sinceLastGap = 0;    // packets matched after the last loss

    void Attach(StreamReader *r, PacketMatcher *m)
    {
        reader = r;
        matcher = m;
        resetsSeen = r->resets;
        r->sink = &StreamCheck::Sink;
        r->sinkContext = this;
    }

    static void Sink(void *context, const uint8_t *data, size_t count)
    {
        StreamCheck *c = (StreamCheck *)context;
        for (size_t i = 0; i < count; ++i) {
            uint64_t gaps = c->matcher->gaps;
            c->matcher->Take(data + i * kTsPacketSize);
            if (c->matcher->gaps != gaps) {
                c->sinceLastGap = 0;
                if (c->reader->resets == c->resetsSeen)
                    c->unannouncedGaps++;
            }
            c->sinceLastGap++;
            c->resetsSeen = c->reader->resets;
        }
        c->packets += count;
    }
};

// Seconds that a long test runs: its default, or PLX_FAULT_MINUTES minutes.
inline double FaultSeconds(double defaultSeconds)
{
    const char *minutes = getenv("PLX_FAULT_MINUTES");
    double m = minutes != nullptr ? atof(minutes) : 0;
    return m > 0 ? m * 60 : defaultSeconds;
}

inline int CountLines(const std::string &text, const std::string &part)
{
    int n = 0;
    for (const std::string &line : Lines(text))
        n += line.find(part) != std::string::npos;
    return n;
}

class FaultRun : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveFeederIpc();
        mkdir("/mnt/zncfg", 0755);
        mkdir("/mnt/zncfg/cur", 0755);
        WriteFile("/mnt/zncfg/cur/rv27.conf", "videoStandard=PAL\n");
        WriteFile("/usr/local/bin/dide_zazoruzo", ReadFile(Bin("dide_zazoruzo")));
        chmod("/usr/local/bin/dide_zazoruzo", 0755);
        unlink(kDecoderArgs);
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');
        dir_ = "/tmp/" + name;
        mkdir(dir_.c_str(), 0755);
    }

    void TearDown() override
    {
        for (pid_t pid : children_)
            if (waitpid(pid, nullptr, WNOHANG) == 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        if (block_ != nullptr) {
            if (block_->iPid > 0)
                kill(block_->iPid, SIGTERM);
            PluginInfo_Detach(&block_);
        }
        if (events_.pShm != nullptr)
            EvtQ_Close(&events_);
        RemoveFeederIpc();
    }

    // The host's objects, as they stand before the host starts a feeder. The
    // test process creates the event queue and stays alive: its first
    // unlock of the queue's semaphores lasts as long as it does.
    void HostUp()
    {
        ASSERT_EQ(0, EvtQ_Create(&events_));
        ASSERT_EQ(0, HostBlock_Attach(&block_));
        block_->iMagic = PLUGIN_INFO_MAGIC;
    }

    std::string Generate(const std::string &name, const std::vector<std::string> &args)
    {
        std::string path = dir_ + "/" + name;
        std::vector<std::string> argv = {Bin("tsgen"), "-o", path};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOutcome r = RunProgram(argv, 120);
        EXPECT_EQ(0, r.status) << r.out;
        return path;
    }

    // tsgen writing into a new FIFO; it ends by itself, or by SIGPIPE when
    // the feeder that reads the FIFO dies.
    std::string StartGenerator(const std::string &name, const std::vector<std::string> &args)
    {
        std::string fifo = dir_ + "/" + name;
        unlink(fifo.c_str());
        EXPECT_EQ(0, mkfifo(fifo.c_str(), 0644)) << strerror(errno);
        std::vector<std::string> argv = {Bin("tsgen"), "-o", fifo};
        argv.insert(argv.end(), args.begin(), args.end());
        generator_ = Start(argv, dir_ + "/" + name + ".tsgen");
        children_.push_back(generator_);
        return fifo;
    }

    // tsfeed in dir_, its output in dir_/NAME.out and .err; the stand-in
    // input logs to dir_/NAME.dvblast.
    pid_t StartFeeder(const std::map<std::string, std::string> &env, const std::string &name = "feeder")
    {
        out_ = dir_ + "/" + name + ".out";
        err_ = dir_ + "/" + name + ".err";
        dvblastLog_ = dir_ + "/" + name + ".dvblast";
        unlink(dvblastLog_.c_str());
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(dir_.c_str()) != 0)
                _exit(126);
            setenv("DVBLAST_LOG", dvblastLog_.c_str(), 1);
            setenv("SIM_DECODER_ARGS", kDecoderArgs, 1);
            for (const auto &e : env)
                setenv(e.first.c_str(), e.second.c_str(), 1);
            int o = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int e = open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(o, 1);
            dup2(e, 2);
            std::string program = Bin("tsfeed");
            execl(program.c_str(), program.c_str(), "1537", "0", "0", (char *)nullptr);
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    std::string DvblastLog() { return ReadFile(dvblastLog_); }

    bool WaitForLog(const char *text, double seconds = 30)
    {
        return Eventually([&] { return DvblastLog().find(text) != std::string::npos; }, seconds);
    }

    // Posts the stop command and returns the feeder's exit status.
    int Stop(pid_t feeder)
    {
        int result = 99;
        if (HostBlock_WaitFree(block_, 5) != 0 || HostBlock_Post(block_, 1, 0) != 0 ||
            HostBlock_WaitAnswer(block_, 5, &result) != 0 || result != 0)
            return -100;
        return WaitFor(feeder, 5);
    }

    std::vector<PluginEvent> Events()
    {
        std::vector<PluginEvent> all;
        PluginEvent e;
        while (EvtQ_ReadEvent(&events_, &e) == (int)sizeof e)
            all.push_back(e);
        return all;
    }

    std::string dir_, out_, err_, dvblastLog_;
    ShmQueue events_ = {nullptr, -1, -1, 0};
    PluginInfoTable *block_ = nullptr;
    pid_t generator_ = -1;
    std::vector<pid_t> children_;
};

} // namespace faults

#endif
