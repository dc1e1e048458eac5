// The store's fixed buffers at their edges: the settings file read in
// 4096-byte pieces, and the file's path (PATH_SIZE bytes with its zero) in
// the buffers that hold it, the new file's name (the path and
// ".XXXXXX") among them. Each at one less than full, exactly full and one
// more. Runs in the sandbox: the settings file has a fixed path.
#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"

#include "apaddr_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace {

const char kSettingsFile[] = "/mnt/zncfg/cur/rv27.conf";
const std::string kOld = "00:11:22:33:44:55";
const std::string kNew = "AA:BB:CC:DD:EE:FF";

// Text of exactly size bytes whose last line holds the old address.
std::string SettingsOfSize(size_t size)
{
    const std::string head = "[Other]\npad=";
    const std::string tail = "\n[WiFi_Config]\nap_MacAddress=" + kOld + "\n";
    return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

std::string WithAddress(std::string text, const std::string &address)
{
    text.replace(text.find(kOld), kOld.size(), address);
    return text;
}

void PlaceSettingsFolder()
{
    mkdir("/mnt/zncfg", 0755);
    mkdir("/mnt/zncfg/cur", 0755);
    unlink(kSettingsFile);
}

// Read in pieces of 4096 bytes: a file one byte short of a piece, exactly
// one piece, and one byte more, keeps every byte but the address.
TEST(StoreLimits, ReadPieceOfTheSettingsFile)
{
    const size_t piece = 4096;
    const struct {
        const char *name;
        size_t size;
    } cases[] = {{"one_less", piece - 1}, {"exactly_full", piece}, {"one_more", piece + 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PlaceSettingsFolder();
        const std::string before = SettingsOfSize(c.size);
        ASSERT_EQ(c.size, before.size());
        WriteFile(kSettingsFile, before);
        GetWiFiAPMacAddress().SaveApMacAddress(QString::fromStdString(kNew));
        EXPECT_EQ(WithAddress(before, kNew), ReadFile(kSettingsFile));
    }
}

// A settings file whose real path has exactly length characters, reached
// through the settings path as a link to a link to its folder (a link's
// own text cannot be that long), with a left-over new file of an earlier
// store beside it. Returns the real path's folder.
std::string PlaceDeepSettingsFile(size_t length, const std::string &content)
{
    const std::string name = "rv27.conf";
    const size_t dirLength = length - 1 - name.size();
    // Folders of at most 200 characters; the first one's name is chosen so
    // that the last one is not left with no character.
    std::string dir;
    for (std::string base : {"/tmp/p", "/tmp/pq"}) {
        size_t left = dirLength - base.size();
        if (left % 201 != 1)
            dir = base;
        if (!dir.empty())
            break;
    }
    EXPECT_EQ(0, mkdir(dir.c_str(), 0755));
    while (dir.size() < dirLength) {
        size_t left = dirLength - dir.size();
        size_t part = left > 201 ? 200 : left - 1;
        dir += "/" + std::string(part, 'd');
        EXPECT_EQ(0, mkdir(dir.c_str(), 0755)) << dir.size();
    }
    EXPECT_EQ(dirLength, dir.size());
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_GE(folder, 0);
    for (const std::string &file : {name, name + ".Ab12Cd"}) {
        int fd = openat(folder, file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        EXPECT_GE(fd, 0) << file;
        if (file == name) {
            EXPECT_EQ((ssize_t)content.size(), write(fd, content.data(), content.size()));
        }
        close(fd);
    }
    close(folder);
    PlaceSettingsFolder();
    EXPECT_EQ(0, symlink(dir.c_str(), "/tmp/deep"));
    EXPECT_EQ(0, symlink("/tmp/deep/rv27.conf", kSettingsFile));
    return dir;
}

bool LeftOverRemains(const std::string &dir)
{
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    bool there = folder >= 0 && faccessat(folder, "rv27.conf.Ab12Cd", F_OK, 0) == 0;
    if (folder >= 0)
        close(folder);
    return there;
}

std::string SettingsThroughFolder(const std::string &dir)
{
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    int fd = folder >= 0 ? openat(folder, "rv27.conf", O_RDONLY) : -1;
    std::string text;
    char buf[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, (size_t)n);
    if (fd >= 0)
        close(fd);
    if (folder >= 0)
        close(folder);
    return text;
}

void RemoveDeepSettingsFile(std::string dir)
{
    unlink(kSettingsFile);
    unlink("/tmp/deep");
    int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (folder >= 0) {
        unlinkat(folder, "rv27.conf", 0);
        unlinkat(folder, "rv27.conf.Ab12Cd", 0);
        close(folder);
    }
    while (dir.size() > 5) {
        rmdir(dir.c_str());
        dir.erase(dir.rfind('/'));
    }
}

// The new file's name (the path and ".XXXXXX", 7 more characters) fits the
// path buffer up to a path of PATH_SIZE - 8 characters; the path itself
// fits (and is read, and left-over new files beside it are removed) up to
// PATH_SIZE - 1. A path or name that does not fit is refused at that step,
// with the old file kept.
TEST(StoreLimits, SettingsPathAndNewFileName)
{
    const size_t suffix = sizeof SETTINGS_NEW_FILE_SUFFIX - 1;
    const size_t nameFull = PATH_SIZE - 1 - suffix, pathFull = PATH_SIZE - 1;
    const char *const nameTooLong = "(new file name: File name too long), old file kept.";
    const struct {
        const char *name;
        size_t length; // of the settings file's real path
        const char *refusal; // null: stored
        bool leftOverRemoved;
    } cases[] = {
        {"new_name_one_less", nameFull - 1, nullptr, true},
        {"new_name_exactly_full", nameFull, nullptr, true},
        {"new_name_one_more", nameFull + 1, nameTooLong, true},
        {"path_one_less", pathFull - 1, nameTooLong, true},
        {"path_exactly_full", pathFull, nameTooLong, true},
        {"path_one_more", pathFull + 1, "(realpath: File name too long), old file kept.", false},
    };
    // No address yet: the store changes the length and so needs a new file
    // (an address of the old one's length would be written in place).
    const std::string before = "[WiFi_Config]\nap_MacAddress=\n";
    const std::string stored = "[WiFi_Config]\nap_MacAddress=" + kNew + "\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = PlaceDeepSettingsFile(c.length, before);
        testing::internal::CaptureStdout();
        GetWiFiAPMacAddress().SaveApMacAddress(QString::fromStdString(kNew));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.refusal ? before : stored, SettingsThroughFolder(dir));
        if (c.refusal) {
            EXPECT_NE(std::string::npos, out.find(c.refusal)) << out;
        } else {
            EXPECT_EQ("", out);
        }
        EXPECT_EQ(c.leftOverRemoved, !LeftOverRemains(dir));
        RemoveDeepSettingsFile(dir);
    }
}

} // namespace
