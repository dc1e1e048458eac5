// A host around real tsfeed processes in the sandbox, shared by the
// feeder's end-to-end tests and the fault tests: the host's event queue and
// control block with its magic value, the stand-in decoder installed at
// /usr/local/bin, generated input, feeders started in a folder of the test,
// the stop command, and the events the feeders posted.
#ifndef TESTS_TSFEED_FEEDER_FIXTURE_H
#define TESTS_TSFEED_FEEDER_FIXTURE_H

#include "sim/host/control_block.h"
#include "tests/tsfeed/test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdlib.h>
#include <sys/stat.h>

namespace tsfeed_test {

// Where the stand-in decoder writes the arguments it was started with.
constexpr const char *kDecoderArgs = "/tmp/decoder-args.txt";

class FeederHost : public testing::Test {
protected:
    // The settings file, the decoder, and dir_, a folder named for the test.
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
        std::replace(name.begin(), name.end(), '/', '-'); // parameterised names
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

    // tsgen's output in dir_/NAME.
    std::string Generate(const std::string &name, const std::vector<std::string> &args, double seconds = 120)
    {
        std::string path = dir_ + "/" + name;
        std::vector<std::string> argv = {Bin("tsgen"), "-o", path};
        argv.insert(argv.end(), args.begin(), args.end());
        RunOutcome r = RunProgram(argv, seconds);
        EXPECT_EQ(0, r.status) << r.out;
        return path;
    }

    // tsfeed with args in dir_, its output in dir_/NAME.out and .err; the
    // stand-in input logs to dvblastLog_.
    pid_t StartFeeder(const std::vector<std::string> &args, const std::map<std::string, std::string> &env,
                      const std::string &name = "feeder")
    {
        out_ = dir_ + "/" + name + ".out";
        err_ = dir_ + "/" + name + ".err";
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
            std::vector<char *> argv = {const_cast<char *>(program.c_str())};
            for (const std::string &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        children_.push_back(pid);
        return pid;
    }

    std::string DvblastLog() { return ReadFile(dvblastLog_); }

    bool WaitForLog(const char *text, double seconds = kEventSeconds)
    {
        return Eventually([&] { return DvblastLog().find(text) != std::string::npos; }, seconds);
    }

    // Posts the stop command and returns the feeder's exit status.
    int Stop(pid_t feeder)
    {
        int result = 99;
        if (HostBlock_WaitFree(block_, kEventSeconds) != 0 || HostBlock_Post(block_, 1, 0) != 0 ||
            HostBlock_WaitAnswer(block_, kEventSeconds, &result) != 0 || result != 0)
            return -100;
        return WaitFor(feeder, kEventSeconds);
    }

    std::vector<PluginEvent> Events()
    {
        std::vector<PluginEvent> all;
        PluginEvent e;
        while (EvtQ_ReadEvent(&events_, &e) == (int)sizeof e)
            all.push_back(e);
        return all;
    }

    std::string dir_, out_, err_;
    std::string dvblastLog_; // the stand-in input's log: set before StartFeeder
    ShmQueue events_ = {nullptr, -1, -1, 0};
    PluginInfoTable *block_ = nullptr;
    std::vector<pid_t> children_; // killed at the end of the test if still running
};

} // namespace tsfeed_test

#endif
