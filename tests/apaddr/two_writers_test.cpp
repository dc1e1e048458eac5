// apaddr stores its address again and again while another program writes
// the same settings file in a loop: through Qt 5's QSettings (as on our
// machines) or the way the box's Qt 4 QSettings does (sim/settingswriter).
// apaddr runs as the real program, with the iwlist stand-in answering a new
// address each round. The rounds are counted, never timed.
#include "apaddr_test_support.h"
#include "tests/support/child_processes.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

namespace {

const char kSettingsFile[] = "/mnt/zncfg/cur/rv27.conf";
const char kScanFixture[] = "/tmp/apaddr-two-writers-scan.txt";
const char kStopFile[] = "/tmp/apaddr-two-writers-stop";
const char kWriterOut[] = "/tmp/apaddr-two-writers-writer.out";
const char kApaddrOut[] = "/tmp/apaddr-two-writers-apaddr.out";
// Fewer where every apaddr run is emulated (the device CPU's build): the
// rounds count, not their speed, and each costs a whole start of Qt there.
const int kRounds = PLX_TWO_WRITER_ROUNDS;
const double kDeadline = 120; // seconds for one process, however busy the machine

const std::string kBefore = "; device settings\n"
                            "[Display]\n"
                            "resolution=1080i\n"
                            "\n"
                            "[WiFi_Config]\n"
                            "connection_Type=WiFi\n"
                            "ssid=Home\n"
                            "ap_MacAddress=02:00:00:00:00:00\n";

std::string Address(int round)
{
    char text[32];
    snprintf(text, sizeof text, "02:00:00:00:%02X:%02X", (round >> 8) & 0xFF, round & 0xFF);
    return text;
}

// One version of the settings file as a check found it: its bytes and the
// size and modification time QSettings compares, read under the read lock
// the box's QSettings takes, so that no writer is halfway through its
// rewrite in place. This process holds no other descriptor of the file,
// whose closing would drop the lock. A lock not had within kDeadline leaves
// the bytes empty and names its holder, so that a writer stuck with the lock
// fails the check instead of holding the whole run.
struct Version {
    std::string bytes;
    long long size = -1;
    long long mtimeNs = -1;
    std::string lockProblem;
};

void WakeUp(int) {}

// F_SETLKW for at most seconds: an alarm interrupts the wait (no SA_RESTART).
bool LockForReading(int fd, double seconds, std::string &problem)
{
    struct sigaction wake = {}, before;
    wake.sa_handler = WakeUp;
    sigaction(SIGALRM, &wake, &before);
    const double end = plx_test::Now() + seconds;
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    bool locked = false;
    int error = 0;
    for (;;) {
        const double left = end - plx_test::Now();
        if (left <= 0)
            break;
        alarm((unsigned)left + 1);
        locked = fcntl(fd, F_SETLKW, &lock) == 0;
        error = errno;
        alarm(0);
        if (locked || error != EINTR)
            break;
    }
    sigaction(SIGALRM, &before, nullptr);
    if (!locked) {
        struct flock holder = {};
        holder.l_type = F_RDLCK;
        holder.l_whence = SEEK_SET;
        fcntl(fd, F_GETLK, &holder);
        problem = error == EINTR ? "read lock not had within " + std::to_string((int)seconds) + " s (held by pid " +
                                       std::to_string((long)holder.l_pid) + ")"
                                 : std::string("read lock: ") + strerror(error);
    }
    return locked;
}

Version CurrentVersion()
{
    Version version;
    int fd = open(kSettingsFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return version;
    if (!LockForReading(fd, kDeadline, version.lockProblem)) {
        close(fd);
        return version;
    }
    struct stat info;
    if (fstat(fd, &info) == 0) {
        version.size = info.st_size;
        version.mtimeNs = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        version.bytes.append(buffer, (size_t)n);
    close(fd);
    return version;
}

std::string Setting(const char *key) { return SettingAsRead(CurrentVersion().bytes, key); }

long Counter(const char *key)
{
    std::string value = Setting(key);
    return value == "<absent>" ? 0 : atol(value.c_str());
}

// One run of apaddr: its standard output and log, or "<status N>" when it
// did not end with 0.
std::string RunApaddr()
{
    pid_t pid = plx_test::Spawn(
        [] {
            dup2(1, 2); // the log line with the name read, beside the result
            setenv("SIM_IWLIST_OUTPUT", kScanFixture, 1);
            execl(PLX_BIN_DIR "/apaddr", "apaddr", (char *)nullptr);
            return 127;
        },
        kApaddrOut);
    int status = plx_test::WaitFor(pid, kDeadline);
    if (status != 0)
        return "<status " + std::to_string(status) + ">";
    return ReadFile(kApaddrOut);
}

pid_t StartWriter(const std::vector<std::string> &argv)
{
    return plx_test::Spawn(
        [&argv] {
            std::vector<char *> args;
            for (const std::string &arg : argv)
                args.push_back(const_cast<char *>(arg.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            return 127;
        },
        kWriterOut);
}

struct Figures {
    long rounds = -1, back = -1, replaced = -1, failed = -1;
};

// The writer's closing line, "rounds=R back=B ..." in any order.
Figures StopWriter(pid_t writer)
{
    plx_test::WriteFile(kStopFile, "");
    Figures figures;
    if (plx_test::WaitFor(writer, kDeadline) != 0)
        return figures;
    std::string line = ReadFile(kWriterOut);
    for (auto field : {std::make_pair("rounds=", &figures.rounds), std::make_pair("back=", &figures.back),
                       std::make_pair("replaced=", &figures.replaced), std::make_pair("failed=", &figures.failed)}) {
        size_t at = line.find(field.first);
        if (at != std::string::npos && (at == 0 || line[at - 1] == ' '))
            *field.second = atol(line.c_str() + at + strlen(field.first));
    }
    return figures;
}

std::string Describe(const Version &version)
{
    if (!version.lockProblem.empty())
        return version.lockProblem;
    char stamp[64];
    snprintf(stamp, sizeof stamp, "size %lld, modified %lld.%09lld", version.size, version.mtimeNs / 1000000000LL,
             version.mtimeNs % 1000000000LL);
    return std::string(stamp) + ", ap_MacAddress=" + SettingAsRead(version.bytes, "WiFi_Config/ap_MacAddress");
}

struct StoreRounds {
    int failedRuns = 0;     // apaddr ended otherwise than with its found line
    int unreadNames = 0;    // apaddr read no network name
    int addressBack = 0;    // the address of an earlier round found in the file
    int counterBack = 0;    // the writer's number smaller than seen before
    std::string firstFailure;
    std::string addressFailures; // each check that found an earlier address
    std::string lockProblem;     // a check that could not read; the rounds end there
};

// What round stores: the next address each time, which keeps the file's
// length, or every other time none at all (an empty address), which
// changes it.
enum class Stores { Addresses, EveryOtherEmpty };

std::string StoredAddress(Stores stores, int round)
{
    return stores == Stores::EveryOtherEmpty && round % 2 == 0 ? "" : Address(round);
}

// kRounds runs of apaddr beside the writer that keeps counterKey. The
// stored address is checked right after each run (a store lost or undone
// during the run) and again before the next (undone by the writer later),
// and each check that finds an earlier address says what the file held and
// what the checks before it saw.
StoreRounds RunStores(const char *counterKey, Stores stores)
{
    StoreRounds result;
    long lastCounter = 0;
    std::vector<std::string> seen; // the last few checks
    auto check = [&](int round, const char *when, int expectedRound) {
        Version version = CurrentVersion();
        std::string line = "round " + std::to_string(round) + " " + when + ": " + Describe(version);
        if (!version.lockProblem.empty()) {
            result.lockProblem = line;
            return false;
        }
        const std::string expected = expectedRound == 0 ? Address(0) : StoredAddress(stores, expectedRound);
        if (SettingAsRead(version.bytes, "WiFi_Config/ap_MacAddress") != expected) {
            ++result.addressBack;
            std::string report = line + ", expected \"" + expected + "\"\n  checks before:\n";
            for (const std::string &earlier : seen)
                report += "    " + earlier + "\n";
            result.addressFailures += report + "  file:\n" + version.bytes + "\n";
        }
        seen.push_back(line);
        if (seen.size() > 6)
            seen.erase(seen.begin());
        return true;
    };
    for (int round = 1; round <= kRounds; ++round) {
        if (!check(round, "before the run", round - 1))
            break;
        const bool heard = !StoredAddress(stores, round).empty();
        WriteFile(kScanFixture, "          Cell 01 - Address: " + Address(round) + "\n"
                                "                    ESSID:\"" + (heard ? "Home" : "Elsewhere") + "\"\n");
        std::string out = RunApaddr();
        if (out.find("Veltor >>> ssid = Home\n") == std::string::npos)
            ++result.unreadNames;
        if (out.find(heard ? "ssid found = 1\n" : "ssid found = 0\n") == std::string::npos ||
            out.find("[-]") != std::string::npos || out.find("[*]") != std::string::npos) {
            if (result.failedRuns++ == 0)
                result.firstFailure = out;
        }
        if (!check(round, "right after the run", round))
            break;
        long counter = Counter(counterKey);
        if (counter < lastCounter)
            ++result.counterBack;
        lastCounter = counter;
    }
    return result;
}

enum class Writer { Qt5QSettings, Qt4LongLived, Qt4FreshProcess };

struct TwoWritersCase {
    const char *name;
    Writer writer;
    Stores stores;
};

void PrintTo(const TwoWritersCase &c, std::ostream *os) { *os << c.name; }

const TwoWritersCase kCases[] = {
    {"Qt5QSettings_Addresses", Writer::Qt5QSettings, Stores::Addresses},
    {"Qt5QSettings_EveryOtherEmpty", Writer::Qt5QSettings, Stores::EveryOtherEmpty},
    {"Qt4LongLived_Addresses", Writer::Qt4LongLived, Stores::Addresses},
    {"Qt4LongLived_EveryOtherEmpty", Writer::Qt4LongLived, Stores::EveryOtherEmpty},
    {"Qt4FreshProcess_Addresses", Writer::Qt4FreshProcess, Stores::Addresses},
    {"Qt4FreshProcess_EveryOtherEmpty", Writer::Qt4FreshProcess, Stores::EveryOtherEmpty},
};

class TwoWriters : public testing::TestWithParam<TwoWritersCase> {
protected:
    void SetUp() override
    {
        mkdir("/mnt/zncfg", 0755);
        mkdir("/mnt/zncfg/cur", 0755);
        unlink(kStopFile);
        WriteFile(kSettingsFile, kBefore);
    }

    // Waits until the writer has stored its first number.
    bool WriterStarted(const char *counterKey)
    {
        double end = plx_test::Now() + kDeadline;
        while (Counter(counterKey) < 1) {
            if (plx_test::Now() > end)
                return false;
            usleep(1000);
        }
        return true;
    }
};

// apaddr's stores hold the locks the other writer takes (Qt 5: rv27.conf.lock;
// Qt 4: an fcntl lock on the file, also for its reads). A store that keeps the
// file's length writes in place, into the very file a Qt 4 writer holds open;
// one that changes it renames a new file over the old one and writes the same
// bytes into the old one, which a Qt 4 writer waiting for its lock then reads.
// So apaddr's address never goes back, the name is always read, and the
// writer's number never goes back in the file. A Qt 4 write that went into
// the replaced file is lost when it was the writer's last (a fresh process
// each write) or when another renaming store came before its next write:
// each such write is counted, and every number the writer found gone back is
// one of them.
TEST_P(TwoWriters, NeitherSideGoesBack)
{
    const TwoWritersCase &c = GetParam();
    const char *key = c.writer == Writer::Qt5QSettings ? "Writer/counter" : "Qt4Writer/counter";
    pid_t writer = c.writer == Writer::Qt5QSettings
                       ? StartWriter({PLX_BIN_DIR "/apaddr_qt5_writer", kSettingsFile, key, kStopFile})
                       : StartWriter({PLX_BIN_DIR "/settingswriter",
                                      c.writer == Writer::Qt4LongLived ? "long" : "fresh", kSettingsFile,
                                      "Qt4Writer", "counter", kStopFile});
    ASSERT_TRUE(WriterStarted(key));

    StoreRounds stores = RunStores(key, c.stores);
    Figures figures = StopWriter(writer);

    EXPECT_EQ("", stores.lockProblem);
    EXPECT_EQ(0, stores.failedRuns) << stores.firstFailure;
    EXPECT_EQ(0, stores.unreadNames);
    EXPECT_EQ(0, stores.addressBack) << stores.addressFailures;
    EXPECT_EQ(0, stores.counterBack);
    ASSERT_LT(0, figures.rounds) << ReadFile(kWriterOut);
    EXPECT_EQ(StoredAddress(c.stores, kRounds), Setting("WiFi_Config/ap_MacAddress"));
    EXPECT_EQ("1080i", Setting("Display/resolution"));
    if (c.writer == Writer::Qt5QSettings) {
        // Qt 5's QSettings reads without any lock: one that opened the file
        // just before a renaming store may read the replaced file while the
        // store brings its bytes in, and find its number torn (counted; the
        // file's number and address never go back).
        if (c.stores == Stores::Addresses) {
            EXPECT_EQ(0, figures.back);
        }
        EXPECT_EQ(0, figures.failed);
        EXPECT_EQ(figures.rounds, Counter(key));
    } else {
        EXPECT_LE(figures.back, figures.replaced);
        if (c.stores == Stores::Addresses) {
            EXPECT_EQ(0, figures.replaced) << "a store that keeps the length replaced the file";
            EXPECT_EQ(0, figures.back);
        }
        EXPECT_LE(Counter(key), figures.rounds);
    }
    printf("%s: apaddr runs %d beside %ld writer rounds", c.name, kRounds, figures.rounds);
    if (c.writer != Writer::Qt5QSettings)
        printf(": %ld wrote into a replaced file", figures.replaced);
    printf(", %ld found their number gone back", figures.back);
    printf("\n");
    RecordProperty("replaced", (int)figures.replaced);
    RecordProperty("back", (int)figures.back);
}

INSTANTIATE_TEST_SUITE_P(Writers, TwoWriters, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<TwoWritersCase> &info) { return info.param.name; });

} // namespace
