// The system calls of a running program that mark its pace, followed with
// ptrace: each command it starts (a new process) and each pause (with its
// length). The program itself stays as it is built; its children are not
// followed.
#ifndef TESTS_LINKWATCH_SYSCALL_TRAIL_H
#define TESTS_LINKWATCH_SYSCALL_TRAIL_H

#include "tests/support/child_processes.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace plx_test {

struct TrailLimits {
    int pauses;     // stop once this many pauses were seen
    int runs;       // ... or this many commands
    double seconds; // ... or after this long (only against hanging)
};

struct Trail {
    int attachErrno = 0;            // ptrace refused (ENOSYS: user-mode emulation)
    std::string ended;              // why following stopped early, when it did
    std::vector<std::string> steps; // "run", or "pause <microseconds>"
};

namespace trail_detail {

inline bool IsSpawn(uint64_t nr)
{
    (void)nr;
#ifdef SYS_clone
    if (nr == SYS_clone)
        return true;
#endif
#ifdef SYS_clone3
    if (nr == SYS_clone3)
        return true;
#endif
#ifdef SYS_fork
    if (nr == SYS_fork)
        return true;
#endif
#ifdef SYS_vfork
    if (nr == SYS_vfork)
        return true;
#endif
    return false;
}

// A struct timespec of the traced process at where, with fields of type
// Field; false when it cannot be read.
template <typename Field> bool ReadTimespec(pid_t pid, uint64_t where, long long *sec, long long *nsec)
{
    struct {
        Field sec;
        Field nsec;
    } ts{};
    struct iovec local = {&ts, sizeof ts};
    struct iovec remote = {reinterpret_cast<void *>(static_cast<uintptr_t>(where)), sizeof ts};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != (ssize_t)sizeof ts)
        return false;
    *sec = ts.sec;
    *nsec = ts.nsec;
    return true;
}

// Microseconds the sleep at this system call entry asks for; -1 when it is
// no sleep.
inline long long SleepUsec(pid_t pid, uint64_t nr, const uint64_t *args)
{
    uint64_t where = 0;
    bool time64 = false;
#ifdef SYS_nanosleep
    if (nr == SYS_nanosleep)
        where = args[0];
#endif
#ifdef SYS_clock_nanosleep
    if (nr == SYS_clock_nanosleep)
        where = args[2];
#endif
#ifdef SYS_clock_nanosleep_time64
    if (nr == SYS_clock_nanosleep_time64) {
        where = args[2];
        time64 = true;
    }
#endif
    if (where == 0)
        return -1;
    long long sec = 0, nsec = 0;
    bool read = time64 ? ReadTimespec<int64_t>(pid, where, &sec, &nsec) : ReadTimespec<long>(pid, where, &sec, &nsec);
    if (!read)
        return -2;
    // With 64-bit seconds the kernel takes the low 32 bits of the
    // nanoseconds on a 32-bit core (little-endian only here).
    if (time64)
        nsec = static_cast<int32_t>(static_cast<uint32_t>(nsec));
    return sec * 1000000 + nsec / 1000;
}

} // namespace trail_detail

// Attaches to pid (a child of this process), follows it within the limits
// and lets it go on untraced. A sleep counts once it has run to its end; a
// command once the new process exists.
inline Trail FollowPace(pid_t pid, const TrailLimits &limits)
{
    Trail trail;
    if (ptrace(PTRACE_SEIZE, pid, nullptr, (void *)(uintptr_t)PTRACE_O_TRACESYSGOOD) != 0) {
        trail.attachErrno = errno;
        return trail;
    }
    ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);

    int pauses = 0, runs = 0;
    uint64_t nr = UINT64_MAX;
    long long asked = -1;
    const double end = Now() + limits.seconds;
    for (;;) {
        int status = 0;
        pid_t got = waitpid(pid, &status, WNOHANG | __WALL);
        if (got == 0) {
            if (Now() >= end) {
                // Stop it to let it go: detaching needs a traced stop.
                ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr);
                waitpid(pid, &status, __WALL);
                ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
                trail.ended = "time limit";
                return trail;
            }
            usleep(1000);
            continue;
        }
        if (got != pid || !WIFSTOPPED(status)) {
            trail.ended = "the program ended";
            return trail;
        }
        int inject = 0;
        if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
            struct __ptrace_syscall_info info {};
            ptrace(PTRACE_GET_SYSCALL_INFO, pid, (void *)sizeof info, &info);
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
                nr = info.entry.nr;
                asked = trail_detail::SleepUsec(pid, nr, info.entry.args);
            } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && !info.exit.is_error) {
                if (trail_detail::IsSpawn(nr) && info.exit.rval > 0) {
                    trail.steps.push_back("run");
                    ++runs;
                } else if (asked >= 0 && info.exit.rval == 0) {
                    trail.steps.push_back("pause " + std::to_string(asked));
                    ++pauses;
                }
                nr = UINT64_MAX;
                asked = -1;
            }
        } else if (status >> 16 == 0) {
            inject = WSTOPSIG(status); // a signal: deliver it as it came
        }
        if (pauses >= limits.pauses || runs >= limits.runs) {
            ptrace(PTRACE_DETACH, pid, nullptr, (void *)(uintptr_t)inject);
            return trail;
        }
        ptrace(PTRACE_SYSCALL, pid, nullptr, (void *)(uintptr_t)inject);
    }
}

} // namespace plx_test

#endif
