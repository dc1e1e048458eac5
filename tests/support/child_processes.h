// Child processes for the tests: forked functions, programs of the build
// with their output in files, exit statuses, and waiting with a time limit.
#ifndef TESTS_SUPPORT_CHILD_PROCESSES_H
#define TESTS_SUPPORT_CHILD_PROCESSES_H

#include "tests/support/test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace plx_test {

// How long a test waits for another process to do something: generous, as
// a busy machine or an emulated CPU may be ten times slower or more. A wait
// ends as soon as the event comes; only a failing test waits this long.
constexpr double kEventSeconds = 120;

// A program of the build.
inline std::string Bin(const char *name) { return std::string(PLX_BIN_DIR) + "/" + name; }

inline double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// Exit status, or 128 + signal, of a waitpid status.
inline int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Runs fn in a forked child whose stdout goes to outPath (when given); the
// child's exit status is fn's result.
template <typename Fn> pid_t Spawn(Fn fn, const std::string &outPath = "")
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!outPath.empty()) {
            int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                close(fd);
            }
        }
        int status = fn();
        fflush(nullptr);
        _exit(status);
    }
    return pid;
}

// Exit status, or 128 + signal.
inline int Wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return ExitCode(status);
}

// Waits at most seconds; -2 when the child is still running (then killed).
inline int WaitFor(pid_t pid, double seconds)
{
    double end = Now() + seconds;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return ExitCode(status);
        if (Now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -2;
        }
        usleep(2000);
    }
}

// Starts a program of the build with stdout and stderr going to files.
inline pid_t Start(const std::vector<std::string> &args, const std::string &outPath,
                   const std::string &errPath = "")
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        int efd = errPath.empty() ? fd : open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(efd, 2);
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// A program of the build as a daemon under test: in a process group of its
// own, so that KillGroup also ends the commands it runs; its stream fd (1 or
// 2) goes to path.
inline pid_t StartInOwnGroup(const char *name, int fd, const char *path)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, fd);
        close(out);
        std::string prog = Bin(name);
        execl(prog.c_str(), name, (char *)nullptr);
        _exit(127);
    }
    setpgid(pid, pid); // also here, so a kill of the group never misses it
    return pid;
}

// Kills the group StartInOwnGroup made and waits until none of it is left.
inline void KillGroup(pid_t leader)
{
    kill(-leader, SIGKILL);
    waitpid(leader, nullptr, 0);
    // Its other members are reaped by whoever inherits them, which on a busy
    // machine may take a while.
    double end = Now() + kEventSeconds;
    while (kill(-leader, 0) == 0 && Now() < end)
        usleep(2000);
}

struct RunOutcome {
    int status;
    std::string out;
};

// Runs a program of the build to its end (killed after seconds): its exit
// status and what it wrote to stdout and stderr.
inline RunOutcome RunProgram(const std::vector<std::string> &args, double seconds = 20)
{
    static int serial = 0;
    std::string out = "/tmp/run-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".out";
    pid_t pid = Start(args, out);
    int status = WaitFor(pid, seconds);
    return {status, ReadFile(out)};
}

// Voluntary context switches of a process, from /proc: one each time it
// sleeps or waits for something; -1 when it is gone.
inline long VoluntarySwitches(pid_t pid)
{
    std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

// Polls cond every millisecond for at most seconds.
template <typename Cond> bool Eventually(Cond cond, double seconds)
{
    double end = Now() + seconds;
    while (!cond()) {
        if (Now() >= end)
            return false;
        usleep(1000);
    }
    return true;
}

} // namespace plx_test

#endif
