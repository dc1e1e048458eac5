// A ResetWatchEnv that runs nothing: it records the commands and sleeps in
// order, and keeps the printed text in memory. Safe to use from the thread
// that runs the watcher while the test thread waits on it.
#ifndef TESTS_RESETWATCH_FAKE_ENV_H
#define TESTS_RESETWATCH_FAKE_ENV_H

#include "resetwatch/resetwatch_core.h"
#include "tests/support/memory_stream.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

class FakeEnv {
public:
    ResetWatchEnv env;

    FakeEnv()
    {
        env.pfnRunCommand = Run;
        env.pfnSleepSec = SleepSec;
        env.pfnSleepUsec = SleepUsec;
        env.pOut = out_.file();
        env.pCtx = this;
    }
    FakeEnv(const FakeEnv &) = delete;
    FakeEnv &operator=(const FakeEnv &) = delete;

    // Everything printed so far (read only while the watcher is not writing).
    std::string Output()
    {
        return out_.All();
    }
    // Commands and sleeps in the order they happened: the command text,
    // "sleep <s>", "usleep <us>", or whatever Record was given.
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    int Count(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(mu_);
        int n = 0;
        for (const std::string &c : calls_)
            n += c == call;
        return n;
    }
    // Waits until call has happened n times; false after the time-out.
    bool WaitForCount(const std::string &call, int n, std::chrono::seconds timeout = std::chrono::seconds(120))
    {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, timeout, [&] {
            int seen = 0;
            for (const std::string &c : calls_)
                seen += c == call;
            return seen >= n;
        });
    }
    void Record(const std::string &call)
    {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.push_back(call);
        cv_.notify_all();
    }

private:
    static int Run(const char *command, void *ctx)
    {
        static_cast<FakeEnv *>(ctx)->Record(command);
        return 0;
    }
    static void SleepSec(unsigned seconds, void *ctx)
    {
        static_cast<FakeEnv *>(ctx)->Record("sleep " + std::to_string(seconds));
    }
    static void SleepUsec(unsigned usec, void *ctx)
    {
        static_cast<FakeEnv *>(ctx)->Record("usleep " + std::to_string(usec));
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> calls_;
    MemoryStream out_;
};

#endif
