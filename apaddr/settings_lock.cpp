#include "apaddr/settings_lock.h"

#include "apaddr/apaddr_paths.h"
#include "apaddr/store_files.h"
#include "apaddr/store_report.h"

#if QT_VERSION >= 0x050000
#include <QLockFile>
#include <QString>
#endif

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

#if QT_VERSION >= 0x050000
double MonotonicSeconds()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

// rv27.conf.lock taken within timeoutMs, looked at every few milliseconds
// (a stale lock of a process that died is removed by tryLock itself).
bool TryLockFileFor(QLockFile &lockFile, int timeoutMs)
{
    const double end = MonotonicSeconds() + timeoutMs / 1000.0;
    while (!lockFile.tryLock(0)) {
        if (lockFile.error() != QLockFile::LockFailedError || MonotonicSeconds() > end)
            return false;
        usleep(SETTINGS_LOCK_POLL_MS * 1000);
    }
    return true;
}
#endif

} // namespace

namespace {

// One try: the file at path open and locked, or false with step set (null
// when the file was replaced while this waited, and another try is due).
bool TryLockSettings(StoreFiles &files, const char *path, SettingsLock &lock, const char *&step, bool &withError)
{
    withError = true;
    // Not blocking on a FIFO at the path; a regular file ignores the flag.
    int fd = files.Open(path, O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        withError = errno != EISDIR;
        step = withError ? "open" : "not a regular file";
        return false;
    }
    struct stat info;
    step = nullptr;
    if (files.Fstat(fd, &info) != 0) {
        step = "fstat";
    } else if (!S_ISREG(info.st_mode)) {
        step = "not a regular file";
        withError = false;
    } else if (files.Lock(fd, F_WRLCK) != 0) {
        step = "lock";
    }
    if (step) {
        files.Close(fd);
        return false;
    }
    lock.fd = fd;
#if QT_VERSION >= 0x050000
    QLockFile *lockFile = new QLockFile(QString::fromLatin1(SETTINGS_LOCK_FILE));
    if (!TryLockFileFor(*lockFile, SETTINGS_LOCK_TIMEOUT_MS)) {
        step = "lock file rv27.conf.lock";
        withError = lockFile->error() != QLockFile::LockFailedError;
        delete lockFile;
        UnlockSettings(files, lock);
        return false;
    }
    lock.lockFile = lockFile;
#endif
    // A writer that replaces the file (another store, Qt 5's QSettings) may
    // have done so while this waited: the lock then guards a file that no
    // longer has the name.
    struct stat now;
    if (files.Stat(path, &now) != 0 || now.st_dev != info.st_dev || now.st_ino != info.st_ino) {
        UnlockSettings(files, lock);
        return false;
    }
    return true;
}

} // namespace

bool LockSettings(StoreFiles &files, const char *path, SettingsLock &lock)
{
    const char *step = nullptr;
    bool withError = true;
    for (int attempt = 0; attempt < SETTINGS_LOCK_ATTEMPTS; ++attempt) {
        if (TryLockSettings(files, path, lock, step, withError))
            return true;
        if (step)
            break;
    }
    if (!step) {
        step = "replaced while waiting for its lock";
        withError = false;
    }
    ReportFailedStore(path, step, withError);
    return false;
}

void UnlockSettings(StoreFiles &files, SettingsLock &lock)
{
#if QT_VERSION >= 0x050000
    delete lock.lockFile; // unlocks and removes rv27.conf.lock
    lock.lockFile = nullptr;
#endif
    if (lock.fd >= 0)
        files.Close(lock.fd); // drops the fcntl lock
    lock.fd = -1;
}

int LockSettingsForReading(const char *path)
{
    // Read-only is enough for a read lock; not blocking on a FIFO.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || SystemStoreFiles().Lock(fd, F_RDLCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
