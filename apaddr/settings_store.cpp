#include "apaddr/settings_store.h"

#include "apaddr/apaddr_paths.h"
#include "apaddr/left_over_files.h"
#include "apaddr/settings_lock.h"
#include "apaddr/settings_text.h"
#include "apaddr/store_files.h"
#include "apaddr/store_report.h"

#include <QByteArray>
#include <QSettings>
#include <QVariant>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(PATH_SIZE >= PATH_MAX, "realpath fills a buffer of PATH_MAX bytes");
static_assert(4096 % SETTINGS_SECTOR_SIZE == 0, "a sector lies within one flash page");

namespace {

// The file the settings path names: through a link, so that the link stays.
// Called with the file open, so it exists.
bool SettingsTarget(char (&path)[PATH_SIZE])
{
    if (realpath(SETTINGS_FILE, path))
        return true;
    ReportFailedStore(SETTINGS_FILE, "realpath");
    return false;
}

// The whole file through fd (for the settings file, its locked descriptor:
// opening the file again would drop the lock when that descriptor is
// closed).
bool ReadWholeFile(StoreFiles &files, int fd, const char *path, QByteArray &content)
{
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = files.Pread(fd, buffer, sizeof buffer, offset);
        if (n > 0) {
            content.append(buffer, (int)n);
            offset += n;
        } else if (n == 0) {
            return true;
        } else if (errno != EINTR) {
            ReportFailedStore(path, "read");
            return false;
        }
    }
}

bool WriteAllAt(StoreFiles &files, int fd, const char *data, size_t size, off_t offset)
{
    while (size > 0) {
        ssize_t n = files.Pwrite(fd, data, size, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= (size_t)n;
        offset += n;
    }
    return true;
}

// QSettings reads a file again only when its size or its modification time
// (to the second in Qt 4, to the millisecond in Qt 5) differs from the
// version it last read or wrote, and a new address has the old one's length.
// So the stored file gets a later second than the version it replaces, ahead
// of the clock if need be: a time that merely differed from the replaced
// one's could repeat an older version's that a program still holds (a store
// gives the next second, the next store within this second keeps the
// clock's time, the one after gives the next second again), and that
// program would write the older content back as unchanged.
bool LaterModificationTime(StoreFiles &files, int fd, const struct stat &old)
{
    struct stat now;
    if (files.Fstat(fd, &now) != 0)
        return false;
    if (now.st_mtime > old.st_mtime)
        return true;
    return files.SetModified(fd, old.st_mtime + 1) == 0;
}

// A scratch copy of text in memory-backed /tmp, for QSettings to read or
// write; name is left empty when it could not be made.
bool WriteScratchFile(const QByteArray &text, char (&name)[PATH_SIZE])
{
    snprintf(name, sizeof name, "%s", SETTINGS_CHECK_FILE);
    int fd = mkstemp(name);
    if (fd < 0) {
        name[0] = '\0';
        return false;
    }
    bool written = WriteAllAt(SystemStoreFiles(), fd, text.constData(), (size_t)text.size(), 0);
    if (close(fd) != 0)
        written = false;
    if (!written) {
        int error = errno;
        unlink(name);
        name[0] = '\0';
        errno = error;
    }
    return written;
}

// Whether QSettings reads address back from text: 1 yes, 0 no, -1 when the
// scratch copy could not be made.
int QSettingsReadsAddress(const QByteArray &text, const QString &address)
{
    char scratch[PATH_SIZE];
    if (!WriteScratchFile(text, scratch))
        return -1;
    QVariant value;
    {
        QSettings settings(QString::fromLocal8Bit(scratch), QSettings::NativeFormat, nullptr);
        settings.beginGroup(WIFI_CONFIG_GROUP);
        value = settings.value(AP_MAC_ADDRESS_KEY);
        settings.endGroup();
    }
    unlink(scratch);
    return value.type() == QVariant::String && value.toString() == address ? 1 : 0;
}

// What the device's Qt makes of the file when it stores the address: the
// old text read and written anew in QSettings' own form, in a scratch copy.
// Returns the failed step or null.
const char *ThroughQSettings(const QByteArray &before, const QString &address, QByteArray &after)
{
    char scratch[PATH_SIZE];
    if (!WriteScratchFile(before, scratch))
        return "scratch copy";
    const char *step = nullptr;
    {
        QSettings settings(QString::fromLocal8Bit(scratch), QSettings::NativeFormat, nullptr);
        settings.beginGroup(WIFI_CONFIG_GROUP);
        settings.setValue(AP_MAC_ADDRESS_KEY, QVariant(address));
        settings.endGroup();
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            errno = EIO;
            step = "QSettings store";
        }
    }
    if (!step) {
        int fd = open(scratch, O_RDONLY | O_CLOEXEC);
        after.clear();
        if (fd < 0 || !ReadWholeFile(SystemStoreFiles(), fd, scratch, after))
            step = "scratch copy";
        if (fd >= 0)
            close(fd);
    }
    int error = errno;
    unlink(scratch);
    errno = error;
    return step;
}

// Where after differs from before: [first, end). True when it keeps the
// length and every changed byte lies in one sector.
bool ChangedWithinOneSector(const QByteArray &before, const QByteArray &after, int &first, int &end)
{
    const int size = before.size();
    if (after.size() != size)
        return false;
    first = 0;
    while (first < size && before[first] == after[first])
        ++first;
    if (first == size)
        return false;
    end = size;
    while (before[end - 1] == after[end - 1])
        --end;
    return first / SETTINGS_SECTOR_SIZE == (end - 1) / SETTINGS_SECTOR_SIZE;
}

// The changed bytes written into the locked file itself, so that every
// program holding the file sees them, with a later second and flushed.
bool StoreInPlace(StoreFiles &files, int fd, const char *path, const QByteArray &after, int first, int end,
                  const struct stat &old)
{
    const char *step = nullptr;
    if (!WriteAllAt(files, fd, after.constData() + first, (size_t)(end - first), first))
        step = "write";
    else if (!LaterModificationTime(files, fd, old))
        step = "futimens";
    else if (files.Fsync(fd) != 0)
        step = "fsync";
    if (step) {
        ReportFailedStore(path, step);
        return false;
    }
    return true;
}

// A new file beside path (named by mkstemp) holding content, with the old
// file's mode and owner and a later second, flushed to storage. Returns the
// failed step or null; temp is left empty when no file was made.
const char *WriteNewFile(StoreFiles &files, const char *path, const QByteArray &content, const struct stat &old,
                         char (&temp)[PATH_SIZE])
{
    int n = snprintf(temp, sizeof temp, "%s%s", path, SETTINGS_NEW_FILE_SUFFIX);
    if (n < 0 || (size_t)n >= sizeof temp) {
        temp[0] = '\0';
        errno = ENAMETOOLONG;
        return "new file name";
    }
    int fd = files.CreateNewFile(temp);
    if (fd < 0) {
        temp[0] = '\0';
        return "create new file";
    }
    const char *step = nullptr;
    if (!WriteAllAt(files, fd, content.constData(), (size_t)content.size(), 0))
        step = "write";
    else if (files.Fchmod(fd, old.st_mode & 07777) != 0)
        step = "fchmod";
    else if ((old.st_uid != geteuid() || old.st_gid != getegid()) && files.Fchown(fd, old.st_uid, old.st_gid) != 0)
        step = "fchown";
    else if (!LaterModificationTime(files, fd, old))
        step = "futimens";
    else if (files.Fsync(fd) != 0)
        step = "fsync";
    if (files.Close(fd) != 0 && !step)
        step = "close";
    return step;
}

// The rename reaches storage with the folder.
const char *SyncFolder(StoreFiles &files, const char *path)
{
    char folder[PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    if (slash)
        *(slash == folder ? slash + 1 : slash) = '\0';
    int dir = files.Open(slash ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dir < 0)
        return "open folder";
    const char *step = files.Fsync(dir) == 0 ? nullptr : "fsync folder";
    int error = errno;
    files.Close(dir);
    errno = error;
    return step;
}

// Makes the file at path hold after by renaming a new file over it, so that
// a power cut leaves either the old or the new file. Once the rename is on
// storage, after is written into the replaced file as well (still locked as
// fd): a program that opened it before the rename and waits for its lock
// reads it through that descriptor, and must read the new address there.
bool ReplaceSettingsFile(StoreFiles &files, int fd, const char *path, const QByteArray &after,
                         const struct stat &old)
{
    char temp[PATH_SIZE];
    const char *step = WriteNewFile(files, path, after, old, temp);
    if (!step && files.Rename(temp, path) != 0)
        step = "rename";
    if (step) {
        int error = errno;
        if (temp[0])
            files.Unlink(temp);
        errno = error;
        ReportFailedStore(path, step);
        return false;
    }
    step = SyncFolder(files, path);
    if (step) {
        ReportUndurableStore(path, step);
        return false;
    }
    // Nobody opens the replaced file by its name any more, and a power cut
    // from here on cannot bring it back: a failure here costs only a waiting
    // program's view of the address, which its next read of the new file
    // mends.
    if (WriteAllAt(files, fd, after.constData(), (size_t)after.size(), 0))
        files.Ftruncate(fd, after.size());
    return true;
}

// The store proper, with the settings file open and locked as fd.
bool StoreLocked(StoreFiles &files, int fd, const QString &address)
{
    char path[PATH_SIZE];
    if (!SettingsTarget(path))
        return false;
    struct stat info;
    QByteArray before;
    if (files.Fstat(fd, &info) != 0) {
        ReportFailedStore(path, "fstat");
        return false;
    }
    if (!ReadWholeFile(files, fd, path, before))
        return false;
    RemoveLeftOverNewFiles(files, path);
    QByteArray after = WithApMacAddress(before, address);
    if (after == before)
        return true; // nothing to change, nothing to wear the flash with
    bool wholeFile = false;
    int reads = QSettingsReadsAddress(after, address);
    if (reads == 0) {
        // A line the edit added can be hidden from QSettings (inside a quote
        // left open to the end of the file, after a backslash ending it, in
        // a group QSettings reads as a subgroup); such an edit would be
        // repeated at every store and never read.
        wholeFile = true;
        const char *step = ThroughQSettings(before, address, after);
        if (step) {
            ReportFailedStore(path, step);
            return false;
        }
        reads = QSettingsReadsAddress(after, address);
        if (reads == 0) {
            ReportFailedStore(path, "QSettings would not read the address back", false);
            return false;
        }
    }
    if (reads < 0) {
        ReportFailedStore(path, "scratch copy");
        return false;
    }
    int first = 0, end = 0;
    bool stored = ChangedWithinOneSector(before, after, first, end)
                      ? StoreInPlace(files, fd, path, after, first, end, info)
                      : after == before || ReplaceSettingsFile(files, fd, path, after, info);
    if (stored && wholeFile)
        ReportWholeFileStore(path);
    return stored;
}

} // namespace

// Not through QSettings: it would write the whole file anew in its own form
// (comments dropped, keys reordered, a ';' in a value taken as a comment),
// and other programs of the device read and write that file too. Under the
// locks those programs' QSettings take, so that no write of theirs falls
// between this store's read and its write.
bool StoreApMacAddress(StoreFiles &files, const QString &address)
{
    SettingsLock lock;
    if (!LockSettings(files, SETTINGS_FILE, lock))
        return false;
    bool stored = StoreLocked(files, lock.fd, address);
    UnlockSettings(files, lock);
    return stored;
}
