// What a power cut during a settings store could leave on the medium. The
// store runs for real (in the sandbox) through TracingFiles, which records
// every call that changes the medium; CrashStates then builds, for a cut
// after each recorded call, the states the medium may keep, by these rules:
//  - data written to a file since its last fsync may be lost, whole or in
//    part: any of those writes may be missing, and a write is torn at every
//    512-byte boundary it crosses, each sector old or new (4 KiB flash pages
//    tear at a subset of those boundaries);
//  - a creation, rename or removal since the last fsync of its folder may be
//    undone;
//  - nothing else: a file's fsync makes its data durable, the folder's its
//    names.
// Small sets are enumerated whole; where a set is large (many pending writes
// or sectors), the states kept are each one lost or kept alone, and every
// prefix, so the count stays bounded and every single tear is still seen.
#pragma once

#include "apaddr/store_files.h"

#include <map>
#include <string>
#include <vector>

struct TracedCall {
    enum Kind { Create, Write, Truncate, FileSync, FolderSync, Rename, Unlink } kind;
    std::string path;   // Create, Rename (from), Unlink; FolderSync: the folder
    std::string to;     // Rename
    ino_t inode = 0;    // Create, Write, Truncate, FileSync
    off_t offset = 0;   // Write; Truncate: the new length
    std::string bytes;  // Write
};

// Passes every call on to the system and records the ones that change the
// medium, with the inode each acts on.
class TracingFiles : public StoreFiles {
public:
    std::vector<TracedCall> calls;

    int Open(const char *path, int flags, mode_t mode) override;
    int CreateNewFile(char *name) override;
    ssize_t Pread(int fd, void *buffer, size_t count, off_t offset) override;
    ssize_t Pwrite(int fd, const void *buffer, size_t count, off_t offset) override;
    int Ftruncate(int fd, off_t length) override;
    int Fsync(int fd) override;
    int Fstat(int fd, struct stat *info) override;
    int Stat(const char *path, struct stat *info) override;
    int Fchmod(int fd, mode_t mode) override;
    int Fchown(int fd, uid_t owner, gid_t group) override;
    int SetModified(int fd, time_t seconds) override;
    int Rename(const char *from, const char *to) override;
    int Unlink(const char *path) override;
    int UnlinkAt(int folder, const char *name) override;
    int Lock(int fd, short type) override;
    int Close(int fd) override;

private:
    std::map<int, std::string> folders_; // descriptors of folders
};

// The medium as the folders' regular files: path -> inode, inode -> bytes.
struct Medium {
    std::map<std::string, ino_t> names;
    std::map<ino_t, std::string> data;
};

// The regular files of the folders as they are now.
Medium SnapshotOf(const std::vector<std::string> &folders);

// Every state a cut after the first `cut` calls may leave, as the bytes at
// path (absent from the map key set: no file there), each with the whole
// medium for a store to continue from.
struct CrashState {
    bool present = false;
    std::string bytes; // the file at path
    Medium medium;
};
std::vector<CrashState> CrashStates(const Medium &before, const std::vector<TracedCall> &calls, size_t cut,
                                    const std::string &path);

// Writes a medium's files back into its folders (after emptying them of
// regular files), for the next store to run on.
void Restore(const Medium &medium, const std::vector<std::string> &folders);
