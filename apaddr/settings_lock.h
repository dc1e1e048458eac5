// The locks under which the device's programs write the settings file.
#pragma once

#include <QtGlobal>

class StoreFiles;

#if QT_VERSION >= 0x050000
class QLockFile;
#endif

// Held from before the file is read until its replacement is in place. The
// fcntl lock belongs to fd: closing any other descriptor of the same file in
// this process would drop it, so nothing else may open the file meanwhile.
struct SettingsLock {
    int fd = -1; // the settings file, open for reading and writing
#if QT_VERSION >= 0x050000
    QLockFile *lockFile = nullptr;
#endif
};

// Opens the settings file at path (through a link, creating it, as Qt's
// store does, when missing) and takes the locks, waiting for other writers.
// False, with a message on standard output and nothing held, when the file
// is no regular file or cannot be opened or locked.
bool LockSettings(StoreFiles &files, const char *path, SettingsLock &lock);

// Gives up the locks and closes the file.
void UnlockSettings(StoreFiles &files, SettingsLock &lock);

// The regular file at path open for reading under the read lock the box's
// Qt 4 QSettings takes to read it, so that no writer that rewrites the file
// in place (truncating it first) is under way while it is read; -1 when
// there is no such file. Whoever reads it meanwhile may open and close the
// file elsewhere in this process only after the read: closing any
// descriptor of the file drops the lock. Closing the returned descriptor
// gives the lock up.
int LockSettingsForReading(const char *path);
