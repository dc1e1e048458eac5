#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"
#include "apaddr/latin1_log.h"
#include "apaddr/settings_text.h"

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

// Why a store could not be made; the old file is then left as it was.
void ReportFailedStore(const char *path, const char *step, bool withError = true)
{
    if (withError)
        printf("[-] save %s failed (%s: %s), old file kept.\n", path, step, strerror(errno));
    else
        printf("[-] save %s failed (%s), old file kept.\n", path, step);
    fflush(stdout);
}

// The file the settings path names: through a link, so that the link stays.
// A file that does not exist yet is created under the path itself.
bool SettingsTarget(char (&path)[PATH_SIZE])
{
    if (realpath(SETTINGS_FILE, path))
        return true;
    if (errno != ENOENT) {
        ReportFailedStore(SETTINGS_FILE, "realpath");
        return false;
    }
    snprintf(path, sizeof path, "%s", SETTINGS_FILE);
    return true;
}

// The whole file; a missing file is an empty one (exists false). Anything
// but a regular file is refused: it is no settings file to replace.
bool ReadSettingsBytes(const char *path, QByteArray &content, struct stat &info, bool &exists)
{
    exists = false;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true;
        ReportFailedStore(path, "open");
        return false;
    }
    bool ok = fstat(fd, &info) == 0;
    if (!ok) {
        ReportFailedStore(path, "fstat");
    } else if (!S_ISREG(info.st_mode)) {
        ReportFailedStore(path, "not a regular file", false);
        ok = false;
    }
    char buffer[4096];
    while (ok) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0)
            content.append(buffer, (int)n);
        else if (n == 0)
            break;
        else if (errno != EINTR) {
            ReportFailedStore(path, "read");
            ok = false;
        }
    }
    close(fd);
    exists = ok;
    return ok;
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

// Whether QSettings reads address back from the file at path. A line the
// store added can be hidden from it, inside a quoted value that some other
// program left open to the end of the file: such a store is not made (it
// would be repeated, one more line each time, and never read).
bool ReadsBackAddress(const char *path, const QString &address)
{
    QSettings settings(QString::fromLocal8Bit(path), QSettings::NativeFormat, nullptr);
    settings.beginGroup(WIFI_CONFIG_GROUP);
    QVariant value = settings.value(AP_MAC_ADDRESS_KEY);
    settings.endGroup();
    return value.type() == QVariant::String && value.toString() == address;
}

// Writes content into a new file beside path with the old file's mode and
// owner, flushes it to storage, checks that QSettings reads address from it
// and renames it over path, so that a power cut leaves either the old or the
// new file. On failure the new file is removed.
bool ReplaceSettingsFile(const char *path, const QByteArray &content, const struct stat *old, const QString &address)
{
    char temp[PATH_SIZE];
    int n = snprintf(temp, sizeof temp, "%s%s", path, SETTINGS_NEW_FILE_SUFFIX);
    if (n < 0 || (size_t)n >= sizeof temp) {
        errno = ENAMETOOLONG;
        ReportFailedStore(path, "new file name");
        return false;
    }
    int fd = mkstemp(temp);
    if (fd < 0) {
        ReportFailedStore(path, "create new file");
        return false;
    }
    mode_t mask = umask(0);
    umask(mask);
    const char *step = nullptr;
    if (fchmod(fd, old ? old->st_mode & 07777 : 0666 & ~mask) != 0)
        step = "fchmod";
    else if (old && (old->st_uid != geteuid() || old->st_gid != getegid()) &&
             fchown(fd, old->st_uid, old->st_gid) != 0)
        step = "fchown";
    else if (!WriteAll(fd, content))
        step = "write";
    else if (fsync(fd) != 0)
        step = "fsync";
    if (close(fd) != 0 && !step)
        step = "close";
    bool withError = true;
    if (!step && !ReadsBackAddress(temp, address)) {
        step = "QSettings would not read the address back";
        withError = false;
    }
    if (!step && rename(temp, path) != 0)
        step = "rename";
    if (step) {
        int error = errno;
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
    return true;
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
// and other programs of the device read and write that file too.
void GetWiFiAPMacAddress::SaveApMacAddress(QString address)
{
    char path[PATH_SIZE];
    if (!SettingsTarget(path))
        return;
    QByteArray before;
    struct stat info;
    bool exists = false;
    if (!ReadSettingsBytes(path, before, info, exists))
        return;
    QByteArray after = WithApMacAddress(before, address);
    if (exists && after == before)
        return; // nothing to change, nothing to wear the flash with
    ReplaceSettingsFile(path, after, exists ? &info : nullptr, address);
}
