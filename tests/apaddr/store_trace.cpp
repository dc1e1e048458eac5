/*
 * Records the file calls a store makes through the StoreFiles interface, then uses them to list
 * what a power cut could leave on disk. TracingFiles forwards each call to the system files and
 * appends every successful create, write, truncation, sync, rename and unlink to calls. It also
 * remembers folder descriptors so that their syncs and unlinkat calls carry a path. SnapshotOf
 * captures the regular files of some folders as a Medium keyed by inode, and CrashStates takes
 * that snapshot, the calls and a cut point and returns each combination of lost and kept unsynced
 * changes with the watched file's bytes. Restore writes such a Medium back so the next store can
 * run against it.
 */
#include "store_trace.h"

#include "tests/support/test_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace {

StoreFiles &System() { return SystemStoreFiles(); }

// Returns 0 when fstat fails, so the call is then filed under inode 0.
ino_t InodeOf(int fd)
{
    struct stat info;
    return fstat(fd, &info) == 0 ? info.st_ino : 0;
}

// Falls back to the path as given when realpath fails.
std::string RealPath(const char *path)
{
    char real[PATH_MAX];
    return realpath(path, real) ? std::string(real) : std::string(path);
}

// Everything before the last slash, so "/a/b/c" gives "/a/b", the form in which Fsync records a
// folder.
std::string FolderOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

// Writing past the end fills the gap with zero bytes, the way a hole reads back: data "ab", offset
// 4 and bytes "x" give "ab\0\0x".
void ApplyWrite(std::string &data, off_t offset, const std::string &bytes)
{
    size_t at = (size_t)offset;
    if (data.size() < at + bytes.size())
        data.resize(at + bytes.size(), '\0');
    data.replace(at, bytes.size(), bytes);
}

// Only writes and truncations change bytes. A truncation's length travels in offset, and growing
// the data pads it with zeros; other kinds leave data alone.
void Apply(std::string &data, const TracedCall &call)
{
    if (call.kind == TracedCall::Write)
        ApplyWrite(data, call.offset, call.bytes);
    else if (call.kind == TracedCall::Truncate)
        data.resize((size_t)call.offset, '\0');
}

// Replays one name change on a path-to-inode map. A rename whose source is absent is dropped,
// which happens when the subset being built left out the create it depends on.
void ApplyName(std::map<std::string, ino_t> &names, const TracedCall &call)
{
    if (call.kind == TracedCall::Create) {
        names[call.path] = call.inode;
    } else if (call.kind == TracedCall::Rename) {
        auto from = names.find(call.path);
        if (from == names.end())
            return; // its creation was undone
        ino_t inode = from->second;
        names.erase(from);
        names[call.to] = inode;
    } else if (call.kind == TracedCall::Unlink) {
        names.erase(call.path);
    }
}

// The subsets of n pending changes a cut may keep, each as a list of kept
// flags: all of them for a few, else none, all, every prefix, and each one
// alone kept or alone lost.
std::vector<std::vector<bool>> KeptSubsets(size_t n)
{
    std::vector<std::vector<bool>> subsets;
    // Up to 8 changes, every one of the 2^n subsets is listed, 256 at most. Past that the list is
    // cut to n+1 prefixes plus 2n single flips, so 10 changes give 11 + 20 = 31 lists, some of
    // which may repeat.
    if (n <= 8) {
        for (unsigned mask = 0; mask < (1u << n); ++mask) {
            std::vector<bool> kept(n);
            for (size_t i = 0; i < n; ++i)
                kept[i] = (mask >> i) & 1;
            subsets.push_back(kept);
        }
        return subsets;
    }
    for (size_t prefix = 0; prefix <= n; ++prefix) {
        std::vector<bool> kept(n, false);
        for (size_t i = 0; i < prefix; ++i)
            kept[i] = true;
        subsets.push_back(kept);
    }
    for (size_t i = 0; i < n; ++i) {
        std::vector<bool> alone(n, false), allBut(n, true);
        alone[i] = true;
        allBut[i] = false;
        subsets.push_back(alone);
        subsets.push_back(allBut);
    }
    return subsets;
}

const off_t kSector = 512;

// A write split at the sector boundaries it crosses.
std::vector<TracedCall> Sectors(const TracedCall &write)
{
    std::vector<TracedCall> pieces;
    off_t at = write.offset;
    const off_t end = write.offset + (off_t)write.bytes.size();
    while (at < end) {
        // The next multiple of 512 above at, capped at end: a 30-byte write at offset 500 gives
        // pieces 500 to 512 (12 bytes) and 512 to 530 (18 bytes).
        off_t next = std::min(end, (at / kSector + 1) * kSector);
        TracedCall piece = write;
        piece.offset = at;
        piece.bytes = write.bytes.substr((size_t)(at - write.offset), (size_t)(next - at));
        pieces.push_back(piece);
        at = next;
    }
    return pieces;
}

// base with the kept ones of changes applied, in order.
std::string Applied(const std::string &base, const std::vector<TracedCall> &changes, const std::vector<bool> &kept)
{
    std::string data = base;
    for (size_t i = 0; i < changes.size(); ++i)
        if (kept[i])
            Apply(data, changes[i]);
    return data;
}

// Every content a file may keep: its durable bytes with any of its pending
// writes and truncations, and each pending write torn over the ones before
// it.
std::set<std::string> ContentVariants(const std::string &durable, const std::vector<TracedCall> &pending)
{
    // A set, so subsets that end in the same bytes count once.
    std::set<std::string> variants;
    for (const std::vector<bool> &kept : KeptSubsets(pending.size()))
        variants.insert(Applied(durable, pending, kept));
    // before follows the pending calls in order, so each write is torn over the state just ahead
    // of it and its pieces never mix with later calls.
    std::string before = durable;
    for (const TracedCall &call : pending) {
        if (call.kind == TracedCall::Write) {
            std::vector<TracedCall> pieces = Sectors(call);
            // A write inside one sector is taken as all or nothing, so it adds no torn variants
            // beyond the subsets above.
            if (pieces.size() > 1)
                for (const std::vector<bool> &kept : KeptSubsets(pieces.size()))
                    variants.insert(Applied(before, pieces, kept));
        }
        Apply(before, call);
    }
    return variants;
}

// The paths of the regular files in folder (links and folders left out).
std::vector<std::string> RegularFilesIn(const std::string &folder)
{
    std::vector<std::string> files;
    DIR *dir = opendir(folder.c_str());
    if (!dir)
        return files;
    // lstat keeps links from being followed, and "." and ".." drop out as folders.
    while (struct dirent *entry = readdir(dir)) {
        std::string path = folder + "/" + entry->d_name;
        struct stat info;
        if (lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            files.push_back(path);
    }
    closedir(dir);
    return files;
}

} // namespace

int TracingFiles::Open(const char *path, int flags, mode_t mode)
{
    // Checked before the open so that O_CREAT on a file that already exists is not traced as a
    // create.
    bool existed = access(path, F_OK) == 0;
    int fd = System().Open(path, flags, mode);
    if (fd < 0)
        return fd;
    // Folder descriptors are remembered by real path so that a later Fsync or UnlinkAt on them can
    // name the folder.
    if (flags & O_DIRECTORY)
        folders_[fd] = RealPath(path);
    else if ((flags & O_CREAT) && !existed)
        calls.push_back({TracedCall::Create, RealPath(path), "", InodeOf(fd), 0, ""});
    return fd;
}

int TracingFiles::CreateNewFile(char *name)
{
    // name is read back after the system call, so the trace holds whatever that call left in it.
    int fd = System().CreateNewFile(name);
    if (fd >= 0)
        calls.push_back({TracedCall::Create, name, "", InodeOf(fd), 0, ""});
    return fd;
}

ssize_t TracingFiles::Pread(int fd, void *buffer, size_t count, off_t offset)
{
    return System().Pread(fd, buffer, count, offset);
}

ssize_t TracingFiles::Pwrite(int fd, const void *buffer, size_t count, off_t offset)
{
    ssize_t n = System().Pwrite(fd, buffer, count, offset);
    // Only the bytes actually written are traced: a short write records n bytes, and a failed or
    // empty one records nothing.
    if (n > 0)
        calls.push_back({TracedCall::Write, "", "", InodeOf(fd), offset,
                         std::string(static_cast<const char *>(buffer), (size_t)n)});
    return n;
}

int TracingFiles::Ftruncate(int fd, off_t length)
{
    int result = System().Ftruncate(fd, length);
    if (result == 0)
        calls.push_back({TracedCall::Truncate, "", "", InodeOf(fd), length, ""});
    return result;
}

int TracingFiles::Fsync(int fd)
{
    int result = System().Fsync(fd);
    if (result == 0) {
        // A sync on a remembered folder makes its name changes durable. On any other descriptor it
        // makes that inode's data durable.
        auto folder = folders_.find(fd);
        if (folder != folders_.end())
            calls.push_back({TracedCall::FolderSync, folder->second, "", 0, 0, ""});
        else
            calls.push_back({TracedCall::FileSync, "", "", InodeOf(fd), 0, ""});
    }
    return result;
}

// Reads, metadata and time changes pass through untraced, since the crash model covers only bytes
// and names.
int TracingFiles::Fstat(int fd, struct stat *info) { return System().Fstat(fd, info); }
int TracingFiles::Stat(const char *path, struct stat *info) { return System().Stat(path, info); }
int TracingFiles::Fchmod(int fd, mode_t mode) { return System().Fchmod(fd, mode); }
int TracingFiles::Fchown(int fd, uid_t owner, gid_t group) { return System().Fchown(fd, owner, group); }
int TracingFiles::SetModified(int fd, time_t seconds) { return System().SetModified(fd, seconds); }

int TracingFiles::Rename(const char *from, const char *to)
{
    int result = System().Rename(from, to);
    if (result == 0)
        calls.push_back({TracedCall::Rename, from, to, 0, 0, ""});
    return result;
}

int TracingFiles::Unlink(const char *path)
{
    int result = System().Unlink(path);
    if (result == 0)
        calls.push_back({TracedCall::Unlink, path, "", 0, 0, ""});
    return result;
}

int TracingFiles::UnlinkAt(int folder, const char *name)
{
    // An unlinkat through a descriptor not opened here as a folder still runs but is not traced,
    // because no path is known for it.
    int result = System().UnlinkAt(folder, name);
    auto path = folders_.find(folder);
    if (result == 0 && path != folders_.end())
        calls.push_back({TracedCall::Unlink, path->second + "/" + name, "", 0, 0, ""});
    return result;
}

int TracingFiles::Lock(int fd, short type) { return System().Lock(fd, type); }

int TracingFiles::Close(int fd)
{
    // Dropped on close so that a reused descriptor number is not taken for the old folder.
    folders_.erase(fd);
    return System().Close(fd);
}

// Data is keyed by inode, so two names of one file share a single entry.
Medium SnapshotOf(const std::vector<std::string> &folders)
{
    Medium medium;
    for (const std::string &folder : folders)
        for (const std::string &path : RegularFilesIn(folder)) {
            struct stat info;
            if (lstat(path.c_str(), &info) != 0)
                continue;
            medium.names[path] = info.st_ino;
            medium.data[info.st_ino] = plx_test::ReadFile(path);
        }
    return medium;
}

// Replays the first cut calls into a durable state plus two pending queues: names change only when
// their folder is synced, and data changes only when its inode is synced. A cut past the end means
// all calls.
std::vector<CrashState> CrashStates(const Medium &before, const std::vector<TracedCall> &calls, size_t cut,
                                    const std::string &path)
{
    // The medium's durable part after the first `cut` calls, and what is
    // pending on top of it.
    std::map<std::string, ino_t> names = before.names;
    std::map<ino_t, std::string> durable = before.data;
    std::vector<TracedCall> pendingNames;
    std::map<ino_t, std::vector<TracedCall>> pendingData;
    for (size_t i = 0; i < cut && i < calls.size(); ++i) {
        const TracedCall &call = calls[i];
        switch (call.kind) {
        case TracedCall::Create:
            // A created file counts as existing and empty once its name is kept, whether or not
            // its data was synced.
            durable[call.inode] = "";
            pendingNames.push_back(call);
            break;
        case TracedCall::Rename:
        case TracedCall::Unlink:
            pendingNames.push_back(call);
            break;
        case TracedCall::Write:
        case TracedCall::Truncate:
            pendingData[call.inode].push_back(call);
            break;
        case TracedCall::FileSync:
            for (const TracedCall &change : pendingData[call.inode])
                Apply(durable[call.inode], change);
            pendingData.erase(call.inode);
            break;
        case TracedCall::FolderSync: {
            std::vector<TracedCall> still;
            for (const TracedCall &change : pendingNames) {
                // A rename counts for the folder of either its source or its target; changes for
                // other folders stay pending in their order.
                if (FolderOf(change.path) == call.path || (!change.to.empty() && FolderOf(change.to) == call.path))
                    ApplyName(names, change);
                else
                    still.push_back(change);
            }
            pendingNames = still;
            break;
        }
        }
    }

    std::vector<CrashState> states;
    // Each subset of unsynced name changes gives crash states. Other files get all their pending
    // data, and only the watched file's content is enumerated.
    for (const std::vector<bool> &kept : KeptSubsets(pendingNames.size())) {
        std::map<std::string, ino_t> keptNames = names;
        for (size_t i = 0; i < pendingNames.size(); ++i)
            if (kept[i])
                ApplyName(keptNames, pendingNames[i]);
        // Every other file as its writes left it: what matters of them is
        // that the next store copes with them.
        Medium medium;
        medium.names = keptNames;
        for (const auto &name : keptNames) {
            std::string data = durable[name.second];
            for (const TracedCall &change : pendingData[name.second])
                Apply(data, change);
            medium.data[name.second] = data;
        }
        // path is matched as an exact string, so it must be in the same form as the keys in names.
        auto at = keptNames.find(path);
        // When this subset leaves the watched file without a name, it yields one state that sets
        // neither present nor bytes.
        if (at == keptNames.end()) {
            CrashState state;
            state.medium = medium;
            states.push_back(state);
            continue;
        }
        for (const std::string &bytes : ContentVariants(durable[at->second], pendingData[at->second])) {
            CrashState state;
            state.present = true;
            state.bytes = bytes;
            state.medium = medium;
            state.medium.data[at->second] = bytes;
            states.push_back(state);
        }
    }
    return states;
}

// Every regular file in the folders is removed first so that names the medium lacks do not
// survive. A name with no data entry is written empty.
void Restore(const Medium &medium, const std::vector<std::string> &folders)
{
    for (const std::string &folder : folders)
        for (const std::string &path : RegularFilesIn(folder))
            unlink(path.c_str());
    for (const auto &name : medium.names) {
        auto data = medium.data.find(name.second);
        plx_test::WriteFile(name.first, data == medium.data.end() ? "" : data->second);
    }
}
