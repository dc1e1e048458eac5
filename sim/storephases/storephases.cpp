// storephases: apaddr (its own code, RunApaddr) with the store's file calls
// passed through a reporter, for the power-cut rounds of the virtual device
// to tell where a store was when the power went, and to aim cuts at its
// writes.
//
//   SIM_STORE_PHASES=FILE [SIM_STORE_HOLD_AFTER=K] storephases
//
// Appends one line to FILE (opened and closed for each line: on a serial
// port the close waits until the line has left) at each point of the
// store, before the call it names goes on:
//   "phase locked"   the settings file's write lock is held
//   "phase writing"  the first call that changes the medium is about to run
//   "phase durable"  the call that makes the store durable has returned (the
//                    locked file's fsync of a store in place, the folder's
//                    fsync after a rename)
//   "phase held K"   with SIM_STORE_HOLD_AFTER=K: the K-th call that changes
//                    the medium has returned, and the store stops here for
//                    good (the power is about to go)
// SIM_STORE_FAULT=no-file-fsync or no-folder-fsync makes the store skip that
// fsync (it returns 0 without reaching the medium): the fault a power-cut
// run on a medium that is not write-through must show.
// Otherwise it is apaddr: same output, same exit status.
#include "apaddr/run_apaddr.h"
#include "apaddr/store_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

class PhaseFiles : public StoreFiles {
public:
    PhaseFiles(const char *report, long holdAfter, bool skipFileFsync, bool skipFolderFsync)
        : report_(report), holdAfter_(holdAfter), skipFileFsync_(skipFileFsync), skipFolderFsync_(skipFolderFsync)
    {
    }

    // Opening (and the first store's creating) the settings file comes
    // before its lock, and is not counted as a change.
    int Open(const char *path, int flags, mode_t mode) override
    {
        int fd = system_.Open(path, flags, mode);
        if (fd >= 0 && (flags & O_DIRECTORY))
            folder_ = fd;
        return fd;
    }
    int CreateNewFile(char *name) override
    {
        return Change([&] { return system_.CreateNewFile(name); });
    }
    ssize_t Pread(int fd, void *buffer, size_t count, off_t offset) override
    {
        return system_.Pread(fd, buffer, count, offset);
    }
    ssize_t Pwrite(int fd, const void *buffer, size_t count, off_t offset) override
    {
        return Change([&] { return system_.Pwrite(fd, buffer, count, offset); });
    }
    int Ftruncate(int fd, off_t length) override
    {
        return Change([&] { return system_.Ftruncate(fd, length); });
    }
    int Fsync(int fd) override
    {
        return Change([&] {
            const bool skip = fd == folder_ ? skipFolderFsync_ : skipFileFsync_;
            int result = skip ? 0 : system_.Fsync(fd);
            if (result == 0 && (fd == locked_ || fd == folder_))
                Report("phase durable");
            return result;
        });
    }
    int Fstat(int fd, struct stat *info) override { return system_.Fstat(fd, info); }
    int Stat(const char *path, struct stat *info) override { return system_.Stat(path, info); }
    int Fchmod(int fd, mode_t mode) override { return system_.Fchmod(fd, mode); }
    int Fchown(int fd, uid_t owner, gid_t group) override { return system_.Fchown(fd, owner, group); }
    int SetModified(int fd, time_t seconds) override { return system_.SetModified(fd, seconds); }
    int Rename(const char *from, const char *to) override
    {
        return Change([&] { return system_.Rename(from, to); });
    }
    int Unlink(const char *path) override
    {
        return Change([&] { return system_.Unlink(path); });
    }
    int UnlinkAt(int folder, const char *name) override
    {
        return Change([&] { return system_.UnlinkAt(folder, name); });
    }
    int Lock(int fd, short type) override
    {
        int result = system_.Lock(fd, type);
        if (result == 0 && type == F_WRLCK) {
            locked_ = fd;
            Report("phase locked");
        }
        return result;
    }
    int Close(int fd) override
    {
        if (fd == folder_)
            folder_ = -1;
        if (fd == locked_)
            locked_ = -1;
        return system_.Close(fd);
    }

private:
    StoreFiles &system_ = SystemStoreFiles();
    const char *report_;
    long holdAfter_;
    bool skipFileFsync_, skipFolderFsync_;
    long changes_ = 0;
    bool writing_ = false;
    int locked_ = -1, folder_ = -1;

    void Report(const char *line)
    {
        int fd = open(report_, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        char text[64];
        int n = snprintf(text, sizeof text, "%s\n", line);
        if (n > 0 && write(fd, text, (size_t)n) < 0)
            perror(report_);
        close(fd);
    }
    // A call that changes the medium: the first one starts the write
    // phase, and with a hold set the store stops for good after the
    // holdAfter_-th.
    template <typename Call> auto Change(Call call) -> decltype(call())
    {
        if (!writing_) {
            writing_ = true;
            Report("phase writing");
        }
        auto result = call();
        if (++changes_ == holdAfter_) {
            char line[32];
            snprintf(line, sizeof line, "phase held %ld", changes_);
            Report(line);
            for (;;)
                pause();
        }
        return result;
    }
};

} // namespace

int main()
{
    const char *report = getenv("SIM_STORE_PHASES");
    const char *hold = getenv("SIM_STORE_HOLD_AFTER");
    const char *fault = getenv("SIM_STORE_FAULT");
    const bool noFileFsync = fault && strcmp(fault, "no-file-fsync") == 0;
    const bool noFolderFsync = fault && strcmp(fault, "no-folder-fsync") == 0;
    if (fault && *fault && !noFileFsync && !noFolderFsync) {
        fprintf(stderr, "storephases: SIM_STORE_FAULT is no-file-fsync or no-folder-fsync\n");
        return 2;
    }
    PhaseFiles files(report ? report : "/dev/null", hold ? atol(hold) : 0, noFileFsync, noFolderFsync);
    SetStoreFiles(&files);
    return RunApaddr();
}
