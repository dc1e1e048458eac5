/*
 * Passes each store file operation straight to the matching system call, and keeps one
 * process-wide pointer that picks between these calls and an installed replacement.
 * SystemStoreFiles hands out one static instance, and StoreFilesInUse falls back to it whenever no
 * replacement is set, so callers always get a usable reference.
 */
#include "apaddr/store_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class SystemFiles : public StoreFiles {
public:
    int Open(const char *path, int flags, mode_t mode) override { return open(path, flags, mode); }
    int CreateNewFile(char *name) override { return mkstemp(name); }
    ssize_t Pread(int fd, void *buffer, size_t count, off_t offset) override
    {
        return pread(fd, buffer, count, offset);
    }
    ssize_t Pwrite(int fd, const void *buffer, size_t count, off_t offset) override
    {
        return pwrite(fd, buffer, count, offset);
    }
    int Ftruncate(int fd, off_t length) override { return ftruncate(fd, length); }
    int Fsync(int fd) override { return fsync(fd); }
    int Fstat(int fd, struct stat *info) override { return fstat(fd, info); }
    int Stat(const char *path, struct stat *info) override { return stat(path, info); }
    int Fchmod(int fd, mode_t mode) override { return fchmod(fd, mode); }
    int Fchown(int fd, uid_t owner, gid_t group) override { return fchown(fd, owner, group); }
    int SetModified(int fd, time_t seconds) override
    {
        struct timespec times[2];
        times[0].tv_sec = 0;
        // UTIME_OMIT leaves the access time as it is; only the modification time is set, in whole
        // seconds.
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = seconds;
        times[1].tv_nsec = 0;
        return futimens(fd, times);
    }
    int Rename(const char *from, const char *to) override { return rename(from, to); }
    int Unlink(const char *path) override { return unlink(path); }
    int UnlinkAt(int folder, const char *name) override { return unlinkat(folder, name, 0); }
    int Lock(int fd, short type) override
    {
        struct flock lock;
        lock.l_type = type;
        lock.l_whence = SEEK_SET;
        lock.l_start = 0;
        // l_start 0 with l_len 0 covers the whole file, including bytes added after the lock is
        // taken.
        lock.l_len = 0;
        lock.l_pid = 0;
        int result;
        // F_UNLCK is applied without waiting; a read or write lock waits through F_SETLKW, and a
        // wait cut short by a signal is started again rather than returned.
        while ((result = fcntl(fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &lock)) != 0 && errno == EINTR) {
        }
        return result;
    }
    int Close(int fd) override { return close(fd); }
};

} // namespace

StoreFiles &SystemStoreFiles()
{
    static SystemFiles files;
    return files;
}

namespace {
StoreFiles *g_inUse = nullptr;
} // namespace

StoreFiles &StoreFilesInUse() { return g_inUse ? *g_inUse : SystemStoreFiles(); }

// A null argument is stored as it is, which makes StoreFilesInUse use the system's implementation
// again.
StoreFiles *SetStoreFiles(StoreFiles *files)
{
    StoreFiles *previous = g_inUse;
    g_inUse = files;
    return previous;
}
