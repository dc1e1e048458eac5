// settingswriter: another program of the device that keeps a setting in the
// settings file through the box's Qt 4 QSettings. Its rules, as Qt 4.8's
// QSettings follows them on Unix for each read or write of the file:
//  1. open the file by its path (read-write for a write, read-only for a
//     read), then take an fcntl lock on that descriptor, waiting for it:
//     F_WRLCK when it has changes to write, F_RDLCK for a read;
//  2. under the lock, stat the PATH; a read reads the file unless the cache
//     is of a non-empty file whose size and second are the path's (checked
//     before opening); a write reads it again only when the path's size
//     differs from the cached size or, for a non-empty cached file, its
//     modification second differs. The file is read through the descriptor
//     it already holds, which may be a file renamed away meanwhile;
//  3. a write merges its own changed keys into what it read (or into its
//     cache, when it did not read), seeks to 0, truncates to 0 and writes
//     the whole text in place;
//  4. it caches the PATH's size and modification second (after reading, and
//     again after writing), then unlocks and closes.
// What it caches between rounds is its text of the file and the size and
// second above; nothing else.
//
//   settingswriter MODE FILE GROUP KEY STOPFILE
//
// MODE "long": one settings object for the whole run, as the user interface
// keeps one for as long as it runs; each round sets KEY in [GROUP] to the
// round's number (1, 2, ...) and writes. MODE "fresh": each round is a
// process of its own that reads the file in its constructor and then sets
// and writes KEY once, as a short command does.
// Until STOPFILE exists. A round counts as gone back when the number it
// reads from the file (whenever it reads) is not the number its previous
// round wrote, and as written into a replaced file when the file it wrote
// had no name any more (another writer renamed a new file over it). At the
// end prints "rounds=R replaced=P back=B". Exit status 0, or 2 on bad use
// or a file that cannot be opened or locked.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The file as QSettings holds it: groups in order, each with its keys and
// their values as text. Comments and blank lines are not kept, as Qt keeps
// none either.
using Keys = std::vector<std::pair<std::string, std::string>>;
using Groups = std::vector<std::pair<std::string, Keys>>;

Groups Parse(const std::string &text)
{
    Groups groups;
    groups.push_back({"", {}});
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            groups.push_back({line.substr(1, close == std::string::npos ? std::string::npos : close - 1), {}});
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        groups.back().second.push_back({line.substr(0, equals), line.substr(equals + 1)});
    }
    return groups;
}

std::string Format(const Groups &groups)
{
    std::string text;
    for (const auto &group : groups) {
        if (group.second.empty())
            continue;
        if (!group.first.empty()) {
            if (!text.empty())
                text += '\n';
            text += "[" + group.first + "]\n";
        }
        for (const auto &key : group.second)
            text += key.first + "=" + key.second + "\n";
    }
    return text;
}

std::string *Find(Groups &groups, const std::string &group, const std::string &key)
{
    for (auto &g : groups)
        if (g.first == group)
            for (auto &k : g.second)
                if (k.first == key)
                    return &k.second;
    return nullptr;
}

void Set(Groups &groups, const std::string &group, const std::string &key, const std::string &value)
{
    if (std::string *old = Find(groups, group, key)) {
        *old = value;
        return;
    }
    for (auto &g : groups)
        if (g.first == group) {
            g.second.push_back({key, value});
            return;
        }
    groups.push_back({group, {{key, value}}});
}

bool LockWholeFile(int fd, short type)
{
    struct flock lock = {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, type == F_UNLCK ? F_SETLK : F_SETLKW, &lock) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

std::string ReadAll(int fd)
{
    std::string text;
    char buffer[4096];
    off_t offset = 0;
    ssize_t n;
    while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) {
            text.append(buffer, (size_t)n);
            offset += n;
        }
    }
    return text;
}

// One QSettings object on the file with one key of its own.
struct Settings {
    const char *path;
    std::string group, key;
    Groups cache;          // the file as last read, with what was written since
    long long size = 0;    // the path's size and second when last read or written
    long long second = -1;
    bool pending = false;  // a changed key not yet written
    std::string value;

    // What it found of its key when it last read the file ("" when absent);
    // whether the last sync read the file; whether its write went into a
    // file without a name.
    std::string found;
    bool read = false, wroteReplaced = false;

    bool PathStat(long long &pathSize, long long &pathSecond) const
    {
        struct stat info;
        if (stat(path, &info) != 0)
            return false;
        pathSize = info.st_size;
        pathSecond = info.st_mtime;
        return true;
    }

    // One sync: the read of the constructor (nothing pending) or a write.
    bool Sync()
    {
        read = wroteReplaced = false;
        long long pathSize = -1, pathSecond = -1;
        bool exists = PathStat(pathSize, pathSecond);
        if (!pending && size > 0 && exists && size == pathSize && second == pathSecond)
            return true;
        int fd = open(path, pending ? O_RDWR | O_CREAT : O_RDONLY, 0666);
        if (fd < 0)
            return !pending && errno == ENOENT;
        if (!LockWholeFile(fd, pending ? F_WRLCK : F_RDLCK)) {
            close(fd);
            return false;
        }
        exists = PathStat(pathSize, pathSecond);
        bool mustRead = !pending || !exists || size != pathSize || (size != 0 && second != pathSecond);
        if (mustRead) {
            cache = Parse(ReadAll(fd));
            const std::string *mine = Find(cache, group, key);
            found = mine ? *mine : "";
            read = true;
            size = pathSize;
            second = pathSecond;
        }
        bool ok = true;
        if (pending) {
            Set(cache, group, key, value);
            std::string text = Format(cache);
            ok = lseek(fd, 0, SEEK_SET) == 0 && ftruncate(fd, 0) == 0 &&
                 write(fd, text.data(), text.size()) == (ssize_t)text.size();
            pending = false;
            struct stat info;
            wroteReplaced = fstat(fd, &info) == 0 && info.st_nlink == 0;
            if (PathStat(pathSize, pathSecond)) {
                size = pathSize;
                second = pathSecond;
            }
        }
        LockWholeFile(fd, F_UNLCK);
        close(fd);
        return ok;
    }

    bool Write(long number)
    {
        value = std::to_string(number);
        pending = true;
        return Sync();
    }
};

enum RoundResult { kBack = 1, kReplaced = 2, kFailed = 4 };

// One round of a settings object: its write, and a check of the number it
// read, in this write or (for the first write of the object) in its
// constructor, which must be its previous round's.
int Round(Settings &settings, long round, bool firstWrite)
{
    int result = 0;
    bool readInConstructor = firstWrite && settings.read;
    std::string foundInConstructor = settings.found;
    if (!settings.Write(round))
        return kFailed;
    if (settings.read || readInConstructor) {
        const std::string &found = settings.read ? settings.found : foundInConstructor;
        if (atol(found.c_str()) != round - 1)
            result |= kBack;
    }
    if (settings.wroteReplaced)
        result |= kReplaced;
    return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6 || (strcmp(argv[1], "long") != 0 && strcmp(argv[1], "fresh") != 0)) {
        fprintf(stderr, "usage: settingswriter long|fresh FILE GROUP KEY STOPFILE\n");
        return 2;
    }
    const bool fresh = strcmp(argv[1], "fresh") == 0;
    Settings longLived;
    longLived.path = argv[2];
    longLived.group = argv[3];
    longLived.key = argv[4];
    const char *stopFile = argv[5];
    if (!fresh && !longLived.Sync()) { // the constructor's read
        perror(longLived.path);
        return 2;
    }
    long rounds = 0, replaced = 0, back = 0;
    while (access(stopFile, F_OK) != 0) {
        ++rounds;
        int result;
        if (fresh) {
            pid_t child = fork();
            if (child == 0) {
                Settings settings = longLived; // nothing cached yet
                _exit(settings.Sync() ? Round(settings, rounds, true) : kFailed);
            }
            int status = 0;
            while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            result = child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
        } else {
            result = Round(longLived, rounds, rounds == 1);
        }
        if (result & kFailed) {
            perror(longLived.path);
            return 2;
        }
        back += (result & kBack) ? 1 : 0;
        replaced += (result & kReplaced) ? 1 : 0;
    }
    printf("rounds=%ld replaced=%ld back=%ld\n", rounds, replaced, back);
    return 0;
}
