#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"
#include "apaddr/latin1_log.h"
#include "apaddr/left_over_files.h"
#include "apaddr/settings_lock.h"
#include "apaddr/settings_text.h"
#include "apaddr/store_report.h"

#include <QSettings>
#include <QVariant>
#include <QtGlobal>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(PATH_SIZE >= PATH_MAX, "realpath fills a buffer of PATH_MAX bytes");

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

// The whole file through the locked descriptor: opening the file again
// would drop the lock when that descriptor is closed.
bool ReadLockedFile(int fd, const char *path, QByteArray &content)
{
    char buffer[4096];
    off_t offset = 0;
    for (;;) {
        ssize_t n = pread(fd, buffer, sizeof buffer, offset);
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

bool WriteAll(int fd, const QByteArray &content)
{
    const char *p = content.constData();
    size_t left = (size_t)content.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= (size_t)n;
    }
    return true;
}

// Whether QSettings reads address back from the file at path.
bool ReadsBackAddress(const char *path, const QString &address)
{
    QSettings settings(QString::fromLocal8Bit(path), QSettings::NativeFormat, nullptr);
    settings.beginGroup(WIFI_CONFIG_GROUP);
    QVariant value = settings.value(AP_MAC_ADDRESS_KEY);
    settings.endGroup();
    return value.type() == QVariant::String && value.toString() == address;
}

// A new file beside path (named by mkstemp) holding content; temp is left
// empty when it could not be made. Returns the failed step or null.
const char *WriteNewFile(const char *path, const QByteArray &content, char (&temp)[PATH_SIZE])
{
    int n = snprintf(temp, sizeof temp, "%s%s", path, SETTINGS_NEW_FILE_SUFFIX);
    if (n < 0 || (size_t)n >= sizeof temp) {
        temp[0] = '\0';
        errno = ENAMETOOLONG;
        return "new file name";
    }
    int fd = mkstemp(temp);
    if (fd < 0) {
        temp[0] = '\0';
        return "create new file";
    }
    const char *step = WriteAll(fd, content) ? nullptr : "write";
    if (close(fd) != 0 && !step)
        step = "close";
    return step;
}

// QSettings reads a file again only when its size or its modification time
// (to the second in Qt 4, to the millisecond in Qt 5) differs from the
// version it last read or wrote, and a new address has the old one's length.
// So each new file gets a later second than the file it replaces, ahead of
// the clock if need be: a time that merely differed from the replaced one's
// could repeat an older version's that a program still holds (a store gives
// the next second, the next store within this second keeps the clock's time,
// the one after gives the next second again), and that program would write
// the older content back as unchanged. Only stores replace the file without
// the clock's time, so times only grow along a run of stores.
bool LaterModificationTime(int fd, const struct stat &old)
{
    struct stat now;
    if (fstat(fd, &now) != 0)
        return false;
    if (now.st_mtime > old.st_mtime)
        return true;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = old.st_mtime + 1;
    times[1].tv_nsec = 0;
    return futimens(fd, times) == 0;
}

// Gives the new file the old one's mode and owner and a modification time
// QSettings tells apart, and flushes it to storage.
const char *FinishNewFile(const char *temp, const struct stat &old)
{
    int fd = open(temp, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return "open new file";
    const char *step = nullptr;
    if (fchmod(fd, old.st_mode & 07777) != 0)
        step = "fchmod";
    else if ((old.st_uid != geteuid() || old.st_gid != getegid()) && fchown(fd, old.st_uid, old.st_gid) != 0)
        step = "fchown";
    else if (!LaterModificationTime(fd, old))
        step = "futimens";
    else if (fsync(fd) != 0)
        step = "fsync";
    if (close(fd) != 0 && !step)
        step = "close";
    return step;
}

// What the device's Qt does with the file: the old content read and written
// anew in QSettings' own form, here into a new file of its own.
const char *StoreThroughQSettings(const char *path, const QByteArray &before, const QString &address,
                                  char (&temp)[PATH_SIZE])
{
    const char *step = WriteNewFile(path, before, temp);
    if (step)
        return step;
    QSettings settings(QString::fromLocal8Bit(temp), QSettings::NativeFormat, nullptr);
    settings.beginGroup(WIFI_CONFIG_GROUP);
    settings.setValue(AP_MAC_ADDRESS_KEY, QVariant(address));
    settings.endGroup();
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        errno = EIO;
        return "QSettings store";
    }
    return nullptr;
}

// Makes the file at path hold after: written into a new file beside it with
// the old file's mode and owner, flushed to storage, checked that QSettings
// reads address from it, and renamed over path, so that a power cut leaves
// either the old or the new file. Where QSettings would not read the address
// from after, the new file is written from before by QSettings itself. On
// failure the new file is removed.
bool ReplaceSettingsFile(const char *path, const QByteArray &before, const QByteArray &after,
                         const struct stat &old, const QString &address)
{
    char temp[PATH_SIZE];
    bool wholeFile = false;
    bool withError = true;
    const char *step = WriteNewFile(path, after, temp);
    if (!step && !ReadsBackAddress(temp, address)) {
        // A line the edit added can be hidden from QSettings (inside a quote
        // left open to the end of the file, after a backslash ending it, in
        // a group QSettings reads as a subgroup); such an edit would be
        // repeated at every store and never read.
        unlink(temp);
        wholeFile = true;
        step = StoreThroughQSettings(path, before, address, temp);
    }
    if (!step)
        step = FinishNewFile(temp, old);
    if (!step && !ReadsBackAddress(temp, address)) {
        step = "QSettings would not read the address back";
        withError = false;
    }
    if (!step && rename(temp, path) != 0)
        step = "rename";
    if (step) {
        int error = errno;
        if (temp[0])
            unlink(temp);
        errno = error;
        ReportFailedStore(path, step, withError);
        return false;
    }
    // The rename itself reaches storage with the folder.
    char folder[PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    if (slash)
        *(slash == folder ? slash + 1 : slash) = '\0';
    int dir = open(slash ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    if (wholeFile)
        ReportWholeFileStore(path);
    return true;
}

// The store proper, with the settings file open and locked as fd.
void StoreLocked(int fd, const QString &address)
{
    char path[PATH_SIZE];
    if (!SettingsTarget(path))
        return;
    struct stat info;
    QByteArray before;
    if (fstat(fd, &info) != 0) {
        ReportFailedStore(path, "fstat");
        return;
    }
    if (!ReadLockedFile(fd, path, before))
        return;
    RemoveLeftOverNewFiles(path);
    QByteArray after = WithApMacAddress(before, address);
    if (after == before)
        return; // nothing to change, nothing to wear the flash with
    ReplaceSettingsFile(path, before, after, info, address);
}

} // namespace

QString GetWiFiAPMacAddress::GetWIFIssid()
{
    QString ssid;
    // Anything but a regular file counts as no settings file: QSettings
    // would wait for ever on a FIFO at the path, or read a link to a device
    // without end.
    struct stat info;
    if (stat(SETTINGS_FILE, &info) == 0 && S_ISREG(info.st_mode)) {
        // No codec: bytes above 127 are read as Latin-1 characters, one
        // each, as the device's Qt reads them, and so are Qt's \x escapes
        // up to 0xFF.
        QSettings settings(SETTINGS_FILE, QSettings::NativeFormat, nullptr);
        settings.beginGroup(WIFI_CONFIG_GROUP);
        ssid = settings.value(SSID_KEY, QVariant()).toString();
        settings.endGroup();
    }
    qDebug("Veltor >>> ssid = %s", LogArg(ssid.toLatin1()).constData());
    return ssid;
}

// Not through QSettings: it would write the whole file anew in its own form
// (comments dropped, keys reordered, a ';' in a value taken as a comment),
// and other programs of the device read and write that file too. Under the
// locks those programs' QSettings take, so that no write of theirs falls
// between this store's read and its rename.
void GetWiFiAPMacAddress::SaveApMacAddress(QString address)
{
    SettingsLock lock;
    if (!LockSettings(SETTINGS_FILE, lock))
        return;
    StoreLocked(lock.fd, address);
    UnlockSettings(lock);
}
