/*
 * Clears new files of earlier stores that never reached their rename. The path is split into
 * folder and file name. The folder is opened through files for fstatat and unlink, while an
 * opendir stream lists its entries, and each regular entry named as a store's new file is
 * unlinked.
 */
#include "apaddr/left_over_files.h"

#include "apaddr/apaddr_paths.h"
#include "apaddr/store_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

} // namespace

bool IsNewFileName(const char *name, const char *base)
{
    // The suffix ".XXXXXX" is eight bytes with its zero, so six characters follow the dot.
    const size_t randomChars = sizeof SETTINGS_NEW_FILE_SUFFIX - 2; // without the dot and the zero
    size_t baseLen = strlen(base);
    if (strncmp(name, base, baseLen) != 0 || name[baseLen] != '.')
        return false;
    const char *random = name + baseLen + 1;
    if (strlen(random) != randomChars)
        return false;
    for (size_t i = 0; i < randomChars; ++i)
        if (!IsLetterOrDigit(random[i]))
            return false;
    return true;
}

void RemoveLeftOverNewFiles(StoreFiles &files, const char *path)
{
    char folder[PATH_SIZE];
    snprintf(folder, sizeof folder, "%s", path);
    char *slash = strrchr(folder, '/');
    const char *base = path;
    if (slash) {
        // For "/mnt/zncfg/cur/rv27.conf", base is "rv27.conf" and folder "/mnt/zncfg/cur"; for
        // "/rv27.conf" the slash stays, giving "/".
        base = path + (slash - folder) + 1;
        *(slash == folder ? slash + 1 : slash) = '\0';
    }
    const char *where = slash ? folder : ".";
    int dirFd = files.Open(where, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dirFd < 0)
        return;
    DIR *dir = opendir(where);
    while (struct dirent *entry = dir ? readdir(dir) : nullptr) {
        if (!IsNewFileName(entry->d_name, base))
            continue;
        struct stat info;
        // Links are not followed, so a link or folder carrying such a name stays.
        if (fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            files.UnlinkAt(dirFd, entry->d_name);
    }
    if (dir)
        closedir(dir);
    files.Close(dirFd);
}
