// The file operations of a settings store, behind one seam: the store
// reaches the settings folder only through them, so that a test can record
// each call and build every state a power cut after it could leave. The real
// implementation passes each call straight to the system. Single-threaded,
// like the store.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

class StoreFiles {
public:
    virtual ~StoreFiles() {}

    // open(2); creating a new file beside the settings file goes through
    // CreateNewFile instead.
    virtual int Open(const char *path, int flags, mode_t mode) = 0;
    // mkstemp(3) on name, which it fills in.
    virtual int CreateNewFile(char *name) = 0;
    virtual ssize_t Pread(int fd, void *buffer, size_t count, off_t offset) = 0;
    virtual ssize_t Pwrite(int fd, const void *buffer, size_t count, off_t offset) = 0;
    virtual int Ftruncate(int fd, off_t length) = 0;
    // fsync(2) of a file or of a folder opened with O_DIRECTORY.
    virtual int Fsync(int fd) = 0;
    virtual int Fstat(int fd, struct stat *info) = 0;
    virtual int Stat(const char *path, struct stat *info) = 0;
    virtual int Fchmod(int fd, mode_t mode) = 0;
    virtual int Fchown(int fd, uid_t owner, gid_t group) = 0;
    // futimens(2) setting the modification time only.
    virtual int SetModified(int fd, time_t seconds) = 0;
    virtual int Rename(const char *from, const char *to) = 0;
    virtual int Unlink(const char *path) = 0;
    // unlinkat(2) of a name in a folder opened through Open with
    // O_DIRECTORY: a name beside a path near the longest is itself too
    // long for a whole path.
    virtual int UnlinkAt(int folder, const char *name) = 0;
    // An fcntl lock on the whole file: F_RDLCK or F_WRLCK waiting for it
    // (F_SETLKW), or F_UNLCK.
    virtual int Lock(int fd, short type) = 0;
    virtual int Close(int fd) = 0;
};

// The system's own calls.
StoreFiles &SystemStoreFiles();

// The implementation stores go through: the system's, unless a harness that
// reports where a store is has put its own in place. Returns the previous
// one; null puts the system's back.
StoreFiles &StoreFilesInUse();
StoreFiles *SetStoreFiles(StoreFiles *files);
