// settingswriter: another program of the device that keeps a setting in the
// settings file the way the box's Qt 4 QSettings writes it: open the file,
// take an fcntl write lock on all of it (waiting for it), read it, rewrite
// it in place, unlock, close.
//
//   settingswriter FILE GROUP KEY STOPFILE
//
// Round after round, until STOPFILE exists, sets KEY in [GROUP] to the
// round's number (1, 2, ...). Each round checks that the file still holds
// the number of the round before; one that does not has gone back. A round
// whose lock was granted on a file that another writer had meanwhile
// replaced (renamed another file over its name) wrote into a file nobody
// reads any more: it is counted as written into a replaced file. At the end
// prints "rounds=R replaced=P back=B". Exit status 0, or 2 on bad use or a
// file that cannot be opened or locked.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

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

// Position of the value of KEY in [GROUP] (npos when absent) and where a new
// key line goes (after the group's header; npos without the group).
struct Place {
    size_t value = std::string::npos;
    size_t valueEnd = std::string::npos;
    size_t afterHeader = std::string::npos;
};

Place Find(const std::string &text, const std::string &group, const std::string &key)
{
    Place place;
    bool inGroup = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(pos, end - pos);
        if (!line.empty() && line[0] == '[') {
            inGroup = line == "[" + group + "]";
            if (inGroup && place.afterHeader == std::string::npos)
                place.afterHeader = end < text.size() ? end + 1 : end;
        } else if (inGroup && line.compare(0, key.size() + 1, key + "=") == 0) {
            place.value = pos + key.size() + 1;
            place.valueEnd = end;
            return place;
        }
        pos = end + 1;
    }
    return place;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: settingswriter FILE GROUP KEY STOPFILE\n");
        return 2;
    }
    const char *path = argv[1];
    const std::string group = argv[2], key = argv[3];
    const char *stopFile = argv[4];
    long rounds = 0, replaced = 0, back = 0;
    while (access(stopFile, F_OK) != 0) {
        int fd = open(path, O_RDWR | O_CREAT, 0666);
        if (fd < 0 || !LockWholeFile(fd, F_WRLCK)) {
            perror(path);
            return 2;
        }
        std::string text = ReadAll(fd);
        Place place = Find(text, group, key);
        long seen = place.value == std::string::npos
                        ? 0
                        : strtol(text.substr(place.value, place.valueEnd - place.value).c_str(), nullptr, 10);
        if (seen != rounds)
            ++back;
        ++rounds;
        std::string value = std::to_string(rounds);
        if (place.value != std::string::npos) {
            text.replace(place.value, place.valueEnd - place.value, value);
        } else if (place.afterHeader != std::string::npos) {
            if (place.afterHeader == text.size() && (text.empty() || text.back() != '\n'))
                text += '\n';
            text.insert(place.afterHeader, key + "=" + value + "\n");
        } else {
            if (!text.empty() && text.back() != '\n')
                text += '\n';
            text += (text.empty() ? "[" : "\n[") + group + "]\n" + key + "=" + value + "\n";
        }
        if (pwrite(fd, text.data(), text.size(), 0) != (ssize_t)text.size() || ftruncate(fd, (off_t)text.size()) != 0)
            perror(path);
        struct stat info;
        if (fstat(fd, &info) == 0 && info.st_nlink == 0)
            ++replaced;
        LockWholeFile(fd, F_UNLCK);
        close(fd);
    }
    printf("rounds=%ld replaced=%ld back=%ld\n", rounds, replaced, back);
    return 0;
}
