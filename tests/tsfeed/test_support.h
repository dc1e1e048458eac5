// Helpers of the feeder's tests: child processes, programs of the build, and
// the control block's System V objects.
#ifndef TESTS_TSFEED_TEST_SUPPORT_H
#define TESTS_TSFEED_TEST_SUPPORT_H

#include "plproxy/PyxPlugin_com.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tsfeed_test {

inline std::string Bin(const char *name) { return std::string(PLX_BIN_DIR) + "/" + name; }

inline std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteFile(const std::string &path, const std::string &text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline bool FileExists(const std::string &path) { return access(path.c_str(), F_OK) == 0; }

inline std::vector<std::string> Lines(const std::string &text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line))
        lines.push_back(line);
    return lines;
}

inline double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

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
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits at most seconds; -2 when the child is still running (then killed).
inline int WaitFor(pid_t pid, double seconds)
{
    double end = Now() + seconds;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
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

struct RunOutcome {
    int status;
    std::string out;
};

inline RunOutcome RunProgram(const std::vector<std::string> &args, double seconds = 20)
{
    static int serial = 0;
    std::string out = "/tmp/run-" + std::to_string(getpid()) + "-" + std::to_string(serial++) + ".out";
    pid_t pid = Start(args, out);
    int status = WaitFor(pid, seconds);
    return {status, ReadFile(out)};
}

inline void RemoveSegment(int key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

inline void RemoveSemaphore(int key)
{
    int id = semget(key, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// Every System V object of the feeder's fixed keys.
inline void RemoveFeederIpc()
{
    for (int key : {PLUGIN_INFO_KEY, STREAM_QUEUE_KEY, EVTQ_SHM_KEY})
        RemoveSegment(key);
    for (int key : {EVTQ_READ_SEM_KEY, EVTQ_WRITE_SEM_KEY})
        RemoveSemaphore(key);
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

} // namespace tsfeed_test

#endif
