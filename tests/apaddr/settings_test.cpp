// The network name read from, and the access-point address stored into, the
// device settings file at its fixed path (so in the sandbox).
#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/settings_text.h"

#include "apaddr_test_support.h"
#include "tests/support/child_processes.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <dirent.h>
#include <errno.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

const char kSettingsFile[] = "/mnt/zncfg/cur/rv27.conf";

void WriteSettings(const std::string &text)
{
    mkdir("/mnt/zncfg", 0755);
    mkdir("/mnt/zncfg/cur", 0755);
    WriteFile(kSettingsFile, text);
}

// Things other than a settings file that can stand at its path.
constexpr const char *kFifo = plx_test::kFifoAtPath;
constexpr const char *kLinkToDevZero = plx_test::kLinkToDevZeroAtPath;
constexpr const char *kDirectory = plx_test::kDirectoryAtPath;

void PlaceSettings(const char *file)
{
    mkdir("/mnt/zncfg", 0755);
    mkdir("/mnt/zncfg/cur", 0755);
    ASSERT_TRUE(plx_test::PlaceAtPath(kSettingsFile, file));
}

struct SsidRead {
    bool finished = false;
    bool null = false;
    std::string bytes; // Latin-1 bytes of the result
    std::vector<std::string> logged;
};

// GetWIFIssid in a child with a time limit: a read that blocks on, or never
// ends reading, what stands at the settings path fails the case instead of
// hanging the test.
SsidRead ReadSsidInChild()
{
    const char resultFile[] = "/tmp/apaddr-test-ssid-read";
    unlink(resultFile);
    pid_t child = plx_test::Spawn([&] {
        DebugCapture debug;
        QString ssid = GetWiFiAPMacAddress().GetWIFIssid();
        std::string out = (ssid.isNull() ? "N" : "V") + ssid.toLatin1().toStdString();
        for (const std::string &line : debug.Lines())
            out += '\0' + line;
        WriteFile(resultFile, out);
        return 0;
    });
    SsidRead read;
    if (plx_test::WaitFor(child, 10) != 0)
        return read;
    read.finished = true;
    std::string out = ReadFile(resultFile);
    size_t end = out.find('\0');
    read.null = out.compare(0, 1, "N") == 0;
    read.bytes = out.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    while (end != std::string::npos) {
        size_t next = out.find('\0', end + 1);
        read.logged.push_back(out.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1));
        end = next;
    }
    return read;
}

struct SsidCase {
    const char *name;
    const char *file; // null: no settings file
    bool null;
    std::string bytes; // Latin-1 bytes of the result
    std::string logged;
};

TEST(GetWIFIssid, Table)
{
    const SsidCase cases[] = {
        {"present", "[WiFi_Config]\nssid=Home\nap_MacAddress=00:11:22:33:44:55\n", false, "Home",
         "Veltor >>> ssid = Home"},
        {"blanks_inside_kept", "[WiFi_Config]\nssid=My Home 2\n", false, "My Home 2", "Veltor >>> ssid = My Home 2"},
        {"shell_specials_as_written", "[WiFi_Config]\nssid=a$b`c\n", false, "a$b`c", "Veltor >>> ssid = a$b`c"},
        {"key_absent", "[WiFi_Config]\nap_MacAddress=00:11:22:33:44:55\n", true, "", "Veltor >>> ssid = "},
        {"key_in_other_group_only", "[Other]\nssid=Elsewhere\n[WiFi_Config]\nconnection_Type=WiFi\n", true, "",
         "Veltor >>> ssid = "},
        {"key_outside_any_group", "ssid=Top\n[WiFi_Config]\nx=1\n", true, "", "Veltor >>> ssid = "},
        {"file_absent", nullptr, true, "", "Veltor >>> ssid = "},
        // Anything but a regular file is no settings file.
        {"fifo_at_the_path", kFifo, true, "", "Veltor >>> ssid = "},
        {"link_to_a_device", kLinkToDevZero, true, "", "Veltor >>> ssid = "},
        {"folder_at_the_path", kDirectory, true, "", "Veltor >>> ssid = "},
        {"empty_value", "[WiFi_Config]\nssid=\n", false, "", "Veltor >>> ssid = "},
        // Bytes above 127 stay the same bytes, one character each; the log
        // line shows a UTF-8 name as such.
        {"utf8_bytes", "[WiFi_Config]\nssid=Caf\xc3\xa9\n", false, "Caf\xc3\xa9", "Veltor >>> ssid = Caf\xc3\xa9"},
        {"utf8_written_escaped", "[WiFi_Config]\nssid=Caf\\xc3\\xa9\n", false, "Caf\xc3\xa9",
         "Veltor >>> ssid = Caf\xc3\xa9"},
        // A Latin-1 byte reaches the log as that byte, not as U+FFFD.
        {"latin1_byte", "[WiFi_Config]\nssid=Caf\xe9\n", false, "Caf\xe9", "Veltor >>> ssid = Caf\xe9"},
        {"latin1_written_escaped", "[WiFi_Config]\nssid=Caf\\xe9\n", false, "Caf\xe9", "Veltor >>> ssid = Caf\xe9"},
        // Beyond Latin-1 a character has no byte: '?', as toLatin1 gives it.
        {"escape_above_latin1", "[WiFi_Config]\nssid=smile \\x263a\n", false, "smile ?",
         "Veltor >>> ssid = smile ?"},
    };
    for (const SsidCase &c : cases) {
        SCOPED_TRACE(c.name);
        PlaceSettings(c.file);
        SsidRead read = ReadSsidInChild();
        if (!read.finished) {
            ADD_FAILURE() << "GetWIFIssid did not return within 10 s: blocked on the settings path";
            continue;
        }
        EXPECT_EQ(c.null, read.null);
        EXPECT_EQ(c.bytes, read.bytes);
        EXPECT_EQ(std::vector<std::string>{c.logged}, read.logged);
    }
    PlaceSettings(nullptr);
}

// Every group and key of the settings file, as QSettings sees them.
std::vector<std::pair<std::string, std::string>> AllSettings()
{
    auto all = SettingsAsRead(ReadFile(kSettingsFile));
    return {all.begin(), all.end()};
}

const char kDeviceSettings[] = "[Display]\n"
                               "videoStandard=PAL\n"
                               "aspectRatio=16:9\n"
                               "resolution=1080i\n"
                               "[WiFi_Config]\n"
                               "connection_Type=WiFi\n"
                               "ssid=Caf\xc3\xa9 Wi-Fi\n"
                               "ap_MacAddress=00:00:00:00:00:01\n"
                               "[Network]\n"
                               "dhcp=1\n"
                               "ip=192.168.1.20\n";

struct StoreCase {
    const char *name;
    const char *before;
    std::vector<QString> stores; // in order
};

TEST(SaveApMacAddress, KeepsEverythingElseAndHoldsTheLastAddress)
{
    const StoreCase cases[] = {
        {"replaces_stored", kDeviceSettings, {"AA:BB:CC:DD:EE:FF"}},
        {"second_store_replaces_first", kDeviceSettings, {"AA:BB:CC:DD:EE:FF", "0a:1b:2c:3d:4e:5f"}},
        {"empty_address", kDeviceSettings, {""}},
        {"null_address", kDeviceSettings, {QString()}},
        {"address_after_empty", kDeviceSettings, {"", "AA:BB:CC:DD:EE:FF"}},
        {"group_without_key", "[WiFi_Config]\nssid=Home\n[Other]\nk=v\n", {"AA:BB:CC:DD:EE:FF"}},
        {"group_absent", "[Other]\nk=v\n", {"AA:BB:CC:DD:EE:FF"}},
        {"file_absent", nullptr, {"AA:BB:CC:DD:EE:FF"}},
    };
    for (const StoreCase &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(kSettingsFile);
        if (c.before)
            WriteSettings(c.before);
        auto expected = AllSettings();
        bool had = false;
        for (auto &kv : expected) {
            if (kv.first == "WiFi_Config/ap_MacAddress") {
                kv.second = c.stores.back().toStdString();
                had = true;
            }
        }
        if (!had) {
            expected.emplace_back("WiFi_Config/ap_MacAddress", c.stores.back().toStdString());
            std::sort(expected.begin(), expected.end());
        }

        for (const QString &address : c.stores)
            GetWiFiAPMacAddress().SaveApMacAddress(address);

        auto after = AllSettings();
        std::sort(after.begin(), after.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(expected, after);
        std::string text = ReadFile(kSettingsFile);
        std::string line = "\nap_MacAddress=" + c.stores.back().toStdString() + "\n";
        EXPECT_NE(std::string::npos, text.find(line)) << text;
        EXPECT_EQ(text.find("ap_MacAddress"), text.rfind("ap_MacAddress")) << "one key only";
    }
}

// Other programs read the file by substring: the lines they look for keep
// their bytes, a name with bytes above 127 included.
TEST(SaveApMacAddress, OtherLinesKeepTheirBytes)
{
    WriteSettings(kDeviceSettings);
    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    std::string text = ReadFile(kSettingsFile);
    for (const char *line : {"\nvideoStandard=PAL\n", "\naspectRatio=16:9\n", "\nresolution=1080i\n",
                             "\nconnection_Type=WiFi\n", "\nssid=Caf\xc3\xa9 Wi-Fi\n", "\nip=192.168.1.20\n"})
        EXPECT_NE(std::string::npos, text.find(line)) << line << " in\n" << text;
}

TEST(SaveApMacAddress, StoredAddressReadsBackAndNameStaysReadable)
{
    WriteSettings(kDeviceSettings);
    GetWiFiAPMacAddress finder;
    finder.SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    DebugCapture debug;
    EXPECT_EQ("Caf\xc3\xa9 Wi-Fi", finder.GetWIFIssid().toLatin1().toStdString());
}

// The value text of a key as QSettings itself writes it for value.
std::string ValueAsQSettingsWritesIt(const QString &value)
{
    const char path[] = "/tmp/apaddr-test-qsettings-written.conf";
    unlink(path);
    {
        QSettings settings(path, QSettings::NativeFormat);
        settings.setValue("WiFi_Config/ap_MacAddress", QVariant(value));
        settings.sync();
    }
    std::string text = ReadFile(path);
    unlink(path);
    const std::string head = "[WiFi_Config]\nap_MacAddress=";
    if (text.compare(0, head.size(), head) != 0 || text.empty() || text.back() != '\n')
        return "<unexpected: " + text + ">";
    return text.substr(head.size(), text.size() - head.size() - 1);
}

struct ValueCase {
    const char *name;
    QString value;
};

// Whatever the scan hands over is written as QSettings writes it, so that
// QSettings reads back the same text (and never a list or a cut value).
TEST(IniValueText, AsQSettingsWritesIt)
{
    const ValueCase cases[] = {
        {"address", "AA:BB:CC:DD:EE:FF"},
        {"lower_case_address", "0a:1b:2c:3d:4e:5f"},
        {"empty", ""},
        {"null", QString()},
        {"leading_blank", " 00:11"},
        {"trailing_blank", "00:11 "},
        {"comma", "00,11"},
        {"comma_and_blank", "a, b"},
        {"semicolon", "00;11"},
        {"equals", "a=b"},
        {"at_sign_first", "@Invalid()"},
        {"at_sign_inside", "a@b"},
        {"double_quote", "q\"b"},
        {"backslash", "b\\s"},
        {"latin1_then_hex_digit", QString::fromLatin1("\xe9" "A")},
        {"latin1_then_other", QString::fromLatin1("\xe9g")},
        {"carriage_return", "x\ry"},
        {"tab_first", "\t1"},
        {"control_then_hex_digits", QString::fromLatin1("1\x01" "fF9")},
        {"delete_then_digit", QString::fromLatin1("\x7f" "0")},
        {"above_latin1", QString::fromUtf8("smile \xe2\x98\xba" "1")},
        {"zero_character", QString::fromLatin1("a\0b", 3)},
    };
    for (const ValueCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = IniValueText(c.value).toStdString();
        EXPECT_EQ(ValueAsQSettingsWritesIt(c.value), text);
        EXPECT_EQ(c.value.toStdString(), SettingAsRead("[WiFi_Config]\nap_MacAddress=" + text + "\n",
                                                       "WiFi_Config/ap_MacAddress"));
    }
}

const std::string kNew = "AA:BB:CC:DD:EE:FF";

struct SpellingCase {
    const char *name;
    std::string before;
    std::string after;
};

// The line changed (or added) is the one QSettings reads the key from,
// however the file spells it; every other byte stays. Each expected file is
// also checked against QSettings: it reads the new address, and every other
// key as before.
TEST(SaveApMacAddress, ChangesOnlyTheLineQSettingsReads)
{
    const SpellingCase cases[] = {
        {"blanks_around_equals_kept", "[WiFi_Config]\nap_MacAddress = 00:11:22:33:44:55  \nssid=x\n",
         "[WiFi_Config]\nap_MacAddress = " + kNew + "  \nssid=x\n"},
        {"indented_key", "[WiFi_Config]\n \tap_MacAddress=old\n", "[WiFi_Config]\n \tap_MacAddress=" + kNew + "\n"},
        {"percent_escaped_key", "[WiFi_Config]\nap%5FMacAddress=old\n",
         "[WiFi_Config]\nap%5FMacAddress=" + kNew + "\n"},
        {"unicode_escaped_key", "[WiFi_Config]\nap%U005FMacAddress=old\n",
         "[WiFi_Config]\nap%U005FMacAddress=" + kNew + "\n"},
        {"comments_after_header_and_value", "[ WiFi_Config ] ; wifi\nap_MacAddress=old ; by apaddr\n",
         "[ WiFi_Config ] ; wifi\nap_MacAddress=" + kNew + " ; by apaddr\n"},
        {"empty_value_before_comment", "[WiFi_Config]\nap_MacAddress=;c\n",
         "[WiFi_Config]\nap_MacAddress=" + kNew + ";c\n"},
        {"escaped_group_name", "[WiFi%5FConfig]\nssid=x\n", "[WiFi%5FConfig]\nssid=x\nap_MacAddress=" + kNew + "\n"},
        {"quoted_value", "[WiFi_Config]\nap_MacAddress=\"00:11:22:33:44:55\"\nssid=x\n",
         "[WiFi_Config]\nap_MacAddress=" + kNew + "\nssid=x\n"},
        {"value_continued_on_next_line", "[WiFi_Config]\nap_MacAddress=00:11:22:\\\n33:44:55\nssid=x\n",
         "[WiFi_Config]\nap_MacAddress=" + kNew + "\nssid=x\n"},
        {"quoted_value_across_lines", "[WiFi_Config]\nap_MacAddress=\"00:11\nssid=inside\"\nssid=x\n",
         "[WiFi_Config]\nap_MacAddress=" + kNew + "\nssid=x\n"},
        {"key_twice_both_changed", "[WiFi_Config]\nap_MacAddress=old1\nssid=x\nap_MacAddress=old2\n",
         "[WiFi_Config]\nap_MacAddress=" + kNew + "\nssid=x\nap_MacAddress=" + kNew + "\n"},
        {"group_twice_key_in_first", "[WiFi_Config]\nap_MacAddress=old\n[Other]\nk=v\n[WiFi_Config]\nssid=x\n",
         "[WiFi_Config]\nap_MacAddress=" + kNew + "\n[Other]\nk=v\n[WiFi_Config]\nssid=x\n"},
        {"group_twice_without_key",
         "[WiFi_Config]\nssid=x\n\n[Other]\nk=v\n\n[WiFi_Config]\nchannel=6\n\n[Last]\nz=1\n",
         "[WiFi_Config]\nssid=x\n\n[Other]\nk=v\n\n[WiFi_Config]\nchannel=6\nap_MacAddress=" + kNew +
             "\n\n[Last]\nz=1\n"},
        {"added_before_blank_line_and_comment", "[WiFi_Config]\nssid=x\n\n; next\n[Other]\nk=v\n",
         "[WiFi_Config]\nssid=x\nap_MacAddress=" + kNew + "\n\n; next\n[Other]\nk=v\n"},
        {"added_after_last_key_not_after_other_text", "[WiFi_Config]\nssid=x\n# notes\n[Other]\nk=v\n",
         "[WiFi_Config]\nssid=x\nap_MacAddress=" + kNew + "\n# notes\n[Other]\nk=v\n"},
        {"added_after_header_of_empty_group", "[WiFi_Config]\n\n[Other]\nk=v\n",
         "[WiFi_Config]\nap_MacAddress=" + kNew + "\n\n[Other]\nk=v\n"},
        {"key_letter_case_differs", "[WiFi_Config]\nAP_MacAddress=keep\n",
         "[WiFi_Config]\nAP_MacAddress=keep\nap_MacAddress=" + kNew + "\n"},
        {"group_letter_case_differs", "[wifi_config]\nap_MacAddress=keep\n",
         "[wifi_config]\nap_MacAddress=keep\n\n[WiFi_Config]\nap_MacAddress=" + kNew + "\n"},
        {"key_in_other_group", "[Other]\nap_MacAddress=keep\n[WiFi_Config]\nssid=x\n",
         "[Other]\nap_MacAddress=keep\n[WiFi_Config]\nssid=x\nap_MacAddress=" + kNew + "\n"},
        {"top_level_key_named_general", "[General]\nap_MacAddress=keep\n[WiFi_Config]\nx=1\n",
         "[General]\nap_MacAddress=keep\n[WiFi_Config]\nx=1\nap_MacAddress=" + kNew + "\n"},
        {"top_level_slash_form", "WiFi_Config\\ap_MacAddress=keep\n[WiFi_Config]\nssid=x\n",
         "WiFi_Config\\ap_MacAddress=keep\n[WiFi_Config]\nssid=x\nap_MacAddress=" + kNew + "\n"},
        {"key_name_inside_a_value", "[WiFi_Config]\nssid=ap_MacAddress=x\n",
         "[WiFi_Config]\nssid=ap_MacAddress=x\nap_MacAddress=" + kNew + "\n"},
        {"look_alikes_in_comments_and_quotes",
         ";[WiFi_Config]\n; ap_MacAddress=old\nnote=\"a\n[WiFi_Config]\nap_MacAddress=fake\"\n[Net]\nip=1\n",
         ";[WiFi_Config]\n; ap_MacAddress=old\nnote=\"a\n[WiFi_Config]\nap_MacAddress=fake\"\n[Net]\nip=1\n"
         "\n[WiFi_Config]\nap_MacAddress=" + kNew + "\n"},
        {"byte_order_mark", "\xef\xbb\xbf[WiFi_Config]\nap_MacAddress=old\n",
         "\xef\xbb\xbf[WiFi_Config]\nap_MacAddress=" + kNew + "\n"},
        {"header_last_without_line_end", "[Other]\nk=v\n[WiFi_Config]",
         "[Other]\nk=v\n[WiFi_Config]\nap_MacAddress=" + kNew},
        {"carriage_returns_only", "[WiFi_Config]\rssid=x\r", "[WiFi_Config]\rssid=x\rap_MacAddress=" + kNew + "\r"},
        // An '=' inside quotes does not end a key: the last key line is the
        // one with an '=' outside them.
        {"quoted_equals_inside_a_key", "[WiFi_Config]\n\"a=b\"=1\n\"c=d\"\n",
         "[WiFi_Config]\n\"a=b\"=1\nap_MacAddress=" + kNew + "\n\"c=d\"\n"},
        // A backslash takes the CR LF after it: the next line belongs to ssid.
        {"backslash_before_cr_lf", "[WiFi_Config]\r\nssid=x\\\r\nap_MacAddress=old\r\n",
         "[WiFi_Config]\r\nssid=x\\\r\nap_MacAddress=old\r\nap_MacAddress=" + kNew + "\r\n"},
        {"one_byte_file_before_a_new_group", "x", "x\n\n[WiFi_Config]\nap_MacAddress=" + kNew},
        {"group_appended_after_blank_line", "[Other]\nk=v\n\n",
         "[Other]\nk=v\n\n[WiFi_Config]\nap_MacAddress=" + kNew + "\n"},
        {"empty_file", "", "[WiFi_Config]\nap_MacAddress=" + kNew + "\n"},
    };
    for (const SpellingCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.before);
        GetWiFiAPMacAddress().SaveApMacAddress(QString::fromStdString(kNew));
        EXPECT_EQ(c.after, ReadFile(kSettingsFile));

        EXPECT_EQ(kNew, SettingAsRead(c.after, "WiFi_Config/ap_MacAddress"));
        auto expected = SettingsAsRead(c.before);
        expected["WiFi_Config/ap_MacAddress"] = kNew;
        EXPECT_EQ(expected, SettingsAsRead(c.after));
    }
}

std::set<std::string> FolderEntries(const char *folder)
{
    std::set<std::string> names;
    if (DIR *dir = opendir(folder)) {
        while (dirent *entry = readdir(dir))
            names.insert(entry->d_name);
        closedir(dir);
    }
    return names;
}

const char kSettingsFolder[] = "/mnt/zncfg/cur";
const char kBoundFile[] = "/tmp/apaddr-test-bound.conf";

// A folder of its own for the settings file, so that it can be made
// read-only or full; taken away again at the end of each case.
class SettingsFolderMount {
public:
    explicit SettingsFolderMount(const char *options)
    {
        mkdir("/mnt/zncfg", 0755);
        mkdir(kSettingsFolder, 0755);
        mounted_ = mount("apaddr-test", kSettingsFolder, "tmpfs", 0, options) == 0;
    }
    ~SettingsFolderMount()
    {
        umount2(kSettingsFile, MNT_DETACH); // a file bound over the settings file
        if (mounted_)
            umount2(kSettingsFolder, MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

private:
    bool mounted_;
};

struct FailureCase {
    const char *name;
    const char *folderOptions;
    void (*prepare)(); // after the folder and the settings file are in place
    const char *message;
};

// A store that cannot be made leaves the old file (or whatever stands at
// its path) as it was, leaves no new file behind and says why.
TEST(SaveApMacAddress, FailedStoreKeepsTheOldFile)
{
    // No address yet: the store changes the file's length and so needs a new
    // file.
    const std::string before = "[WiFi_Config]\nssid=Home\nap_MacAddress=\n; keep me\n" +
                               std::string(12000, 'x') + "=1\n";
    const FailureCase cases[] = {
        // The file cannot be opened for writing, so it cannot be locked.
        {"folder_read_only", "", [] { mount(nullptr, kSettingsFolder, nullptr, MS_REMOUNT | MS_RDONLY, nullptr); },
         "(open: Read-only file system)"},
        // Three of the four pages hold the old file: the new one cannot be
        // written whole.
        {"storage_full", "size=16k", [] {}, "(write: No space left on device)"},
        {"rename_onto_a_mount_point", "",
         [] {
             WriteFile(kBoundFile, ReadFile(kSettingsFile));
             mount(kBoundFile, kSettingsFile, nullptr, MS_BIND, nullptr);
         },
         "(rename: Device or resource busy)"},
        {"folder_at_the_path", "",
         [] {
             unlink(kSettingsFile);
             mkdir(kSettingsFile, 0755);
         },
         "(not a regular file)"},
        {"fifo_at_the_path", "",
         [] {
             unlink(kSettingsFile);
             mkfifo(kSettingsFile, 0644);
         },
         "(not a regular file)"},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        SettingsFolderMount folder(c.folderOptions);
        ASSERT_TRUE(folder.Mounted()) << strerror(errno);
        WriteFile(kSettingsFile, before);
        c.prepare();
        struct stat old;
        ASSERT_EQ(0, stat(kSettingsFile, &old));
        std::string oldBytes = S_ISREG(old.st_mode) ? ReadFile(kSettingsFile) : "";
        auto entries = FolderEntries(kSettingsFolder);

        testing::internal::CaptureStdout();
        GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(std::string("[-] save /mnt/zncfg/cur/rv27.conf failed ") + c.message + ", old file kept.\n", out);
        struct stat now;
        ASSERT_EQ(0, stat(kSettingsFile, &now));
        EXPECT_EQ(old.st_ino, now.st_ino);
        EXPECT_EQ(old.st_mode, now.st_mode);
        if (S_ISREG(old.st_mode)) {
            EXPECT_EQ(oldBytes, ReadFile(kSettingsFile));
        }
        EXPECT_EQ(entries, FolderEntries(kSettingsFolder)) << "no new file left behind";
    }
}

// The new file takes the old one's place with its mode and owner; a settings
// path that is a link stays a link, and the file it names is replaced.
TEST(SaveApMacAddress, NewFileKeepsModeOwnerAndLink)
{
    const std::string before = "[WiFi_Config]\nssid=Home\n";
    const std::string after = before + "ap_MacAddress=AA:BB:CC:DD:EE:FF\n";

    WriteSettings(before);
    ASSERT_EQ(0, chmod(kSettingsFile, 0640));
    bool owned = chown(kSettingsFile, 1234, 5678) == 0;
    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    struct stat info;
    ASSERT_EQ(0, stat(kSettingsFile, &info));
    EXPECT_EQ(after, ReadFile(kSettingsFile));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    if (owned) {
        EXPECT_EQ(1234u, info.st_uid);
        EXPECT_EQ(5678u, info.st_gid);
    }

    unlink(kSettingsFile);
    mode_t mask = umask(022);
    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    umask(mask);
    ASSERT_EQ(0, stat(kSettingsFile, &info));
    EXPECT_EQ(0644u, info.st_mode & 07777) << "as a newly created file";

    const char target[] = "/mnt/zncfg/rv27-target.conf";
    WriteFile(target, before);
    unlink(kSettingsFile);
    ASSERT_EQ(0, symlink("../rv27-target.conf", kSettingsFile));
    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    ASSERT_EQ(0, lstat(kSettingsFile, &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(after, ReadFile(target));
    unlink(kSettingsFile);
    unlink(target);
}

// What a power cut would find depends on the order of the store's calls:
// the new file must reach storage whole before it is renamed over the old
// one, and the rename must reach storage with the folder. The linker wraps
// fsync and rename in this test (see CMakeLists.txt); while recording, each
// call is noted with the path it acts on and passed on.
bool g_recordStorage = false;
std::vector<std::string> g_storageCalls;

std::string PathOfFd(int fd)
{
    char path[4096];
    ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
    return n > 0 ? std::string(path, (size_t)n) : "?";
}

} // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd)
{
    if (g_recordStorage) {
        struct stat info;
        bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
        g_storageCalls.push_back("fsync " + PathOfFd(fd) +
                                 (regular ? " (" + std::to_string(info.st_size) + " bytes)" : ""));
    }
    return __real_fsync(fd);
}

// Which of the settings locks this process holds, as another process sees
// them: "fcntl" for a write lock on the file at the settings path, "lockfile"
// for rv27.conf.lock naming this process.
std::string LocksHeldNow()
{
    const pid_t self = getpid();
    pid_t child = plx_test::Spawn([self] {
        int fd = open(kSettingsFile, O_RDONLY | O_NONBLOCK);
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        // The MIPS kernel answers the 32-bit struct flock with l_pid 0;
        // nobody but the storing process locks the file in this test.
        bool fcntlHeld = fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type == F_WRLCK &&
                         (lock.l_pid == self || lock.l_pid == 0);
        std::string owner = ReadFile("/mnt/zncfg/cur/rv27.conf.lock");
        bool lockFileHeld = owner.compare(0, owner.find('\n'), std::to_string(self)) == 0;
        return (fcntlHeld ? 1 : 0) | (lockFileHeld ? 2 : 0);
    });
    int held = plx_test::Wait(child);
    std::string shown;
    if (held & 1)
        shown += "fcntl";
    if (held & 2)
        shown += shown.empty() ? "lockfile" : " lockfile";
    return shown.empty() ? "none" : shown;
}

bool g_checkLocksAtRename = false;
std::vector<std::string> g_locksAtRename;

extern "C" int __real_rename(const char *from, const char *to);
extern "C" int __wrap_rename(const char *from, const char *to)
{
    if (g_recordStorage)
        g_storageCalls.push_back(std::string("rename ") + from + " -> " + to);
    if (g_checkLocksAtRename)
        g_locksAtRename.push_back(LocksHeldNow());
    int result = __real_rename(from, to);
    if (g_checkLocksAtRename)
        g_locksAtRename.push_back(LocksHeldNow());
    return result;
}

namespace {

TEST(SaveApMacAddress, NewFileReachesStorageWholeBeforeItReplacesTheOldOne)
{
    const std::string before = "[WiFi_Config]\nssid=Home\n";
    const std::string after = before + "ap_MacAddress=AA:BB:CC:DD:EE:FF\n";
    WriteSettings(before);
    g_storageCalls.clear();
    g_recordStorage = true;
    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    g_recordStorage = false;
    EXPECT_EQ(after, ReadFile(kSettingsFile));

    ASSERT_EQ(3u, g_storageCalls.size()) << testing::PrintToString(g_storageCalls);
    // The new file's name is mkstemp's: the settings path and six characters.
    const std::string prefix = "fsync " + std::string(kSettingsFile) + ".";
    const std::string &flush = g_storageCalls[0];
    ASSERT_EQ(0u, flush.compare(0, prefix.size(), prefix)) << flush;
    std::string newFile = flush.substr(6, prefix.size() - 6 + 6);
    EXPECT_EQ("fsync " + newFile + " (" + std::to_string(after.size()) + " bytes)", flush);
    EXPECT_EQ("rename " + newFile + " -> " + kSettingsFile, g_storageCalls[1]);
    EXPECT_EQ("fsync /mnt/zncfg/cur", g_storageCalls[2]);
}

// Storing the address the file already holds writes nothing.
TEST(SaveApMacAddress, SameAddressAgainLeavesTheFileAlone)
{
    WriteSettings("[WiFi_Config]\nap_MacAddress=AA:BB:CC:DD:EE:FF\n");
    struct stat before, after;
    ASSERT_EQ(0, stat(kSettingsFile, &before));
    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    ASSERT_EQ(0, stat(kSettingsFile, &after));
    EXPECT_EQ(before.st_ino, after.st_ino);
}

// Other programs write the file through QSettings: Qt 4 under an fcntl
// write lock on the file itself, Qt 5 under rv27.conf.lock. A store holds
// both from before it reads the file until its new file has replaced it.
TEST(SaveApMacAddress, HoldsTheSettingsLocksUntilTheNewFileIsInPlace)
{
    WriteSettings("[WiFi_Config]\nssid=Home\n");
    g_locksAtRename.clear();
    g_checkLocksAtRename = true;
    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
    g_checkLocksAtRename = false;
    // After the rename the path names the new file, which nobody locked.
    EXPECT_EQ((std::vector<std::string>{"fcntl lockfile", "lockfile"}), g_locksAtRename);
    EXPECT_EQ("none", LocksHeldNow()) << "both given up when the store is done";
    EXPECT_FALSE(FileExists("/mnt/zncfg/cur/rv27.conf.lock"));
}

// Whether a process waits for a write lock on the file with inode ino.
bool LockWaiterOn(ino_t ino)
{
    std::string needle = ":" + std::to_string(ino) + " ";
    for (const std::string &line : plx_test::Lines(ReadFile("/proc/locks")))
        if (line.find("->") != std::string::npos && line.find(needle) != std::string::npos)
            return true;
    return false;
}

// The settings file's write lock held as a Qt 4 writer holds it while it
// rewrites the file in place.
class Qt4WriterLock {
public:
    Qt4WriterLock() : fd_(open(kSettingsFile, O_RDWR))
    {
        struct flock lock = {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        struct stat info;
        held_ = fd_ >= 0 && fcntl(fd_, F_SETLK, &lock) == 0 && fstat(fd_, &info) == 0;
        ino_ = held_ ? info.st_ino : 0;
    }
    ~Qt4WriterLock()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool Held() const { return held_; }
    int Fd() const { return fd_; }

    // Waits (up to a generous deadline, or until done exists) for another
    // process to wait for the lock, then writes text in place, unlocks and
    // closes. Whether such a waiter was seen.
    bool WriteAndUnlockOnceWaitedFor(const std::string &text, const char *done = nullptr)
    {
        double deadline = plx_test::Now() + 30;
        while (!LockWaiterOn(ino_) && plx_test::Now() < deadline && !(done && FileExists(done)))
            usleep(2000);
        bool waited = LockWaiterOn(ino_);
        EXPECT_EQ((ssize_t)text.size(), pwrite(fd_, text.data(), text.size(), 0));
        struct flock lock = {};
        lock.l_type = F_UNLCK;
        lock.l_whence = SEEK_SET;
        fcntl(fd_, F_SETLK, &lock);
        close(fd_);
        fd_ = -1;
        return waited;
    }

private:
    int fd_;
    bool held_ = false;
    ino_t ino_ = 0;
};

// A writer in the way of the Qt 4 QSettings holds the file's lock while it
// rewrites the file in place: a store that comes meanwhile waits for it and
// then reads what it wrote, so nothing of it is lost.
TEST(SaveApMacAddress, WaitsForAQt4WriterAndReadsWhatItWrote)
{
    WriteSettings("[WiFi_Config]\nssid=Home\n");
    Qt4WriterLock writer;
    ASSERT_TRUE(writer.Held());

    pid_t store = plx_test::Spawn([] {
        GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
        return 0;
    });
    bool waited = writer.WriteAndUnlockOnceWaitedFor("[WiFi_Config]\nssid=Home\n[Other]\nby=qt4\n");
    EXPECT_EQ(0, plx_test::WaitFor(store, 30));
    EXPECT_TRUE(waited) << "the store did not wait for the file's lock";
    EXPECT_EQ("[WiFi_Config]\nssid=Home\nap_MacAddress=AA:BB:CC:DD:EE:FF\n[Other]\nby=qt4\n", ReadFile(kSettingsFile));
}

// A store cut short between creating its new file and the rename leaves the
// new file behind; the next store removes such files of its own, and only
// those: regular files named like the settings file, a dot and six of
// mkstemp's characters.
TEST(SaveApMacAddress, RemovesItsOwnLeftOverNewFiles)
{
    WriteSettings("[WiFi_Config]\nssid=Home\n");
    const std::string base = std::string(kSettingsFolder) + "/";
    for (const char *name : {"rv27.conf.AbC123", "rv27.conf.000000", "rv27.conf.zzzzzz"})
        WriteFile(base + name, "[WiFi_Config]\nap_MacAddress=old\n");
    for (const char *name : {"rv27.conf.abc12", "rv27.conf.abc1234", "rv27.conf.ab-123", "rv27.conf.ab.123",
                             "other.conf.AbC123", "rv27.confAbC1234", "xrv27.conf.AbC123"})
        WriteFile(base + name, "kept");
    ASSERT_EQ(0, symlink("rv27.conf.AbC123", (base + "rv27.conf.LinkKk").c_str()));
    ASSERT_EQ(0, mkdir((base + "rv27.conf.Folder").c_str(), 0755));
    auto kept = FolderEntries(kSettingsFolder);
    for (const char *name : {"rv27.conf.AbC123", "rv27.conf.000000", "rv27.conf.zzzzzz"})
        kept.erase(name);

    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");

    EXPECT_EQ(kept, FolderEntries(kSettingsFolder));
    EXPECT_EQ("[WiFi_Config]\nssid=Home\nap_MacAddress=AA:BB:CC:DD:EE:FF\n", ReadFile(kSettingsFile));
    for (const std::string &name : kept)
        if (name != "." && name != ".." && name != "rv27.conf")
            (name == "rv27.conf.Folder" ? rmdir : unlink)((base + name).c_str());
}

// A settings path that is a link to a file not made yet: the file is made
// where the link points, and the link stays.
TEST(SaveApMacAddress, DanglingLinkGetsItsTarget)
{
    const char target[] = "/mnt/zncfg/rv27-target.conf";
    unlink(target);
    WriteSettings("");
    unlink(kSettingsFile);
    ASSERT_EQ(0, symlink("../rv27-target.conf", kSettingsFile));

    GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");

    struct stat info;
    ASSERT_EQ(0, lstat(kSettingsFile, &info));
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ("[WiFi_Config]\nap_MacAddress=AA:BB:CC:DD:EE:FF\n", ReadFile(target));
    unlink(kSettingsFile);
    unlink(target);
}

// What happens to the settings file, in order: a store of the next
// address, or another program's QSettings (Qt 5 here) reading the file or
// writing its own key.
enum class Step { Store, OtherReads, OtherWrites };

struct VersionsCase {
    const char *name;
    std::vector<Step> steps;
};

long long ModifiedSecond()
{
    struct stat info;
    return stat(kSettingsFile, &info) == 0 ? (long long)info.st_mtime : -1;
}

// Another program's QSettings keeps the file as it last read or wrote it and
// reads it again only when its size or modification time changed. A store
// gives its file a later second than the one it replaces, so no file of a
// run of stores repeats an older one's time: within one second a store that
// followed one ahead of the clock once got the clock's time, and the store
// after it the next second again, the very time of a version the other
// program still held, which then wrote that version's address back.
TEST(SaveApMacAddress, AnotherProgramsQSettingsSeesEveryStore)
{
    const VersionsCase cases[] = {
        {"reads_a_store_ahead_of_the_clock_then_two_stores",
         {Step::Store, Step::OtherReads, Step::Store, Step::Store, Step::OtherWrites}},
        {"reads_then_three_stores",
         {Step::OtherReads, Step::Store, Step::Store, Step::Store, Step::OtherWrites}},
        {"writes_between_stores",
         {Step::OtherWrites, Step::Store, Step::OtherWrites, Step::Store, Step::Store, Step::OtherWrites}},
        {"reads_after_three_stores_then_one",
         {Step::Store, Step::Store, Step::Store, Step::OtherReads, Step::Store, Step::OtherWrites}},
    };
    int fileNumber = 0;
    for (const VersionsCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The case is the sequence within one second of the clock; one that
        // a second's end cut through is run again.
        for (int attempt = 0; attempt < 5; ++attempt) {
            // A length of its own, so that no version of an earlier case
            // matches what QSettings remembers of this one.
            WriteSettings("; " + std::string((size_t)++fileNumber, '-') + "\n[WiFi_Config]\nssid=Home\n");
            const time_t start = time(nullptr);
            std::unique_ptr<QSettings> other;
            int stores = 0, counter = 0;
            std::string address;
            std::vector<std::string> timeGoesBack;
            for (Step step : c.steps) {
                if (step == Step::Store) {
                    char text[32];
                    snprintf(text, sizeof text, "02:00:00:00:00:%02X", ++stores);
                    address = text;
                    long long before = ModifiedSecond();
                    GetWiFiAPMacAddress().SaveApMacAddress(QString::fromLatin1(text));
                    if (ModifiedSecond() <= before)
                        timeGoesBack.push_back(address);
                    continue;
                }
                if (!other)
                    other.reset(new QSettings(QString::fromLatin1(kSettingsFile), QSettings::NativeFormat));
                if (step == Step::OtherReads) {
                    other->value("Other/counter");
                } else {
                    other->setValue("Other/counter", ++counter);
                    other->sync();
                }
            }
            other.reset();
            if (time(nullptr) != start && attempt + 1 < 5)
                continue;
            std::string after = ReadFile(kSettingsFile);
            EXPECT_EQ(address, SettingAsRead(after, "WiFi_Config/ap_MacAddress")) << after;
            EXPECT_EQ(std::to_string(counter), SettingAsRead(after, "Other/counter")) << after;
            EXPECT_EQ(std::vector<std::string>(), timeGoesBack) << "stores whose file is not a later second";
            break;
        }
    }
}

struct FallbackCase {
    const char *name;
    std::string before;
};

// Where changing the one line cannot give a file that QSettings reads the
// address from, the store writes the whole file as QSettings does, with the
// same care (locks held, new file flushed, renamed), and says so.
TEST(SaveApMacAddress, FallsBackToQSettingsWhereTheLineEditCannotServe)
{
    const FallbackCase cases[] = {
        {"unterminated_quote", "[WiFi_Config]\nssid=Home\nnote=27\" screen\n"},
        {"backslash_as_last_byte", "[WiFi_Config]\nssid=Home\nnote=x\\"},
        {"group_header_read_as_subgroup", "[Net]\nip=1\n[WiFi_Config\\Advanced]\nband=5\n"},
    };
    for (const FallbackCase &c : cases) {
        SCOPED_TRACE(c.name);
        {
            WriteSettings(c.before);
            const std::string address = "AA:BB:CC:DD:EE:FF";
            auto expected = SettingsAsRead(c.before);
            expected["WiFi_Config/ap_MacAddress"] = address;
            auto entries = FolderEntries(kSettingsFolder);
            g_storageCalls.clear();
            g_recordStorage = true;
            testing::internal::CaptureStdout();
            GetWiFiAPMacAddress().SaveApMacAddress(QString::fromStdString(address));
            std::string out = testing::internal::GetCapturedStdout();
            g_recordStorage = false;

            EXPECT_EQ("[*] save /mnt/zncfg/cur/rv27.conf: the address line cannot be changed alone, whole file "
                      "written through QSettings.\n",
                      out);
            std::string after = ReadFile(kSettingsFile);
            EXPECT_EQ(address, SettingAsRead(after, "WiFi_Config/ap_MacAddress")) << after;
            EXPECT_EQ(expected, SettingsAsRead(after)) << after;
            EXPECT_EQ(entries, FolderEntries(kSettingsFolder)) << "no new file left behind";
            ASSERT_LE(3u, g_storageCalls.size()) << testing::PrintToString(g_storageCalls);
            const std::string &flush = g_storageCalls[g_storageCalls.size() - 3];
            EXPECT_EQ("fsync " + std::string(kSettingsFile) + ".", flush.substr(0, 6 + sizeof kSettingsFile));
            EXPECT_NE(std::string::npos, flush.find(" (" + std::to_string(after.size()) + " bytes)")) << flush;
            EXPECT_EQ(0u, g_storageCalls[g_storageCalls.size() - 2].find("rename "));
            EXPECT_EQ("fsync /mnt/zncfg/cur", g_storageCalls.back());
        }
    }
}


// A Qt 4 writer truncates the file and writes it anew in place under its
// write lock: a read of the name that came meanwhile waits for it and reads
// the name, not the empty file.
TEST(GetWIFIssid, WaitsForAQt4WriterHalfwayThroughItsRewrite)
{
    const std::string text = "[WiFi_Config]\nssid=Home\n";
    WriteSettings(text);
    Qt4WriterLock writer;
    ASSERT_TRUE(writer.Held());
    ASSERT_EQ(0, ftruncate(writer.Fd(), 0));

    const char resultFile[] = "/tmp/apaddr-test-ssid-waited";
    unlink(resultFile);
    pid_t reader = plx_test::Spawn([&] {
        WriteFile(resultFile, GetWiFiAPMacAddress().GetWIFIssid().toStdString());
        return 0;
    });
    bool waited = writer.WriteAndUnlockOnceWaitedFor(text, resultFile);
    EXPECT_EQ(0, plx_test::WaitFor(reader, 30));
    EXPECT_TRUE(waited) << "the read did not wait for the writer's lock";
    EXPECT_EQ("Home", ReadFile(resultFile));
}

struct InPlaceCase {
    const char *name;
    std::string before;
    const char *address;
    bool inPlace; // the same file (inode) holds the new address
};

// A store that keeps the file's length and changes bytes of one sector only
// writes them into the file itself: a program of the device that holds the
// file open (a Qt 4 QSettings waiting for its lock) sees them there. Any
// other store renames a new file over the old one and writes the same bytes
// into the old one too, for such a program to read. Either way the file
// gets a later second, so that QSettings reads it again.
TEST(SaveApMacAddress, WritesInPlaceWithinOneSectorAndElseAlsoIntoTheReplacedFile)
{
    const char kOld[] = "00:11:22:33:44:55";
    const InPlaceCase cases[] = {
        {"address_replaces_address", "[WiFi_Config]\nssid=Home\nap_MacAddress=00:11:22:33:44:55\n",
         "AA:BB:CC:DD:EE:FF", true},
        {"value_ends_at_a_sector_end", SettingsWithAddressAt(512 - 17, kOld), "AA:BB:CC:DD:EE:FF", true},
        {"value_starts_at_a_sector_start", SettingsWithAddressAt(512, kOld), "AA:BB:CC:DD:EE:FF", true},
        {"value_across_a_sector_boundary", SettingsWithAddressAt(512 - 16, kOld), "AA:BB:CC:DD:EE:FF", false},
        {"only_the_last_byte_changes_across_the_boundary", SettingsWithAddressAt(512 - 16, kOld), "00:11:22:33:44:5F",
         true},
        {"first_address", "[WiFi_Config]\nssid=Home\n", "AA:BB:CC:DD:EE:FF", false},
        {"empty_address", "[WiFi_Config]\nssid=Home\nap_MacAddress=00:11:22:33:44:55\n", "", false},
        {"address_after_empty", "[WiFi_Config]\nssid=Home\nap_MacAddress=\n", "AA:BB:CC:DD:EE:FF", false},
    };
    for (const InPlaceCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.before);
        // The file's second in the past, so that a later one shows.
        struct timespec past[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, kSettingsFile, past, 0));
        int held = open(kSettingsFile, O_RDONLY);
        ASSERT_LE(0, held);
        struct stat old;
        ASSERT_EQ(0, fstat(held, &old));

        testing::internal::CaptureStdout();
        GetWiFiAPMacAddress().SaveApMacAddress(QString::fromLatin1(c.address));
        EXPECT_EQ("", testing::internal::GetCapturedStdout());

        const std::string after = ReadFile(kSettingsFile);
        EXPECT_EQ(c.address, SettingAsRead(after, "WiFi_Config/ap_MacAddress"));
        struct stat now;
        ASSERT_EQ(0, stat(kSettingsFile, &now));
        EXPECT_EQ(c.inPlace, now.st_ino == old.st_ino);
        EXPECT_GT(now.st_mtime, old.st_mtime);
        std::string seenThroughHeld(after.size() + 1, '\0');
        ssize_t n = pread(held, &seenThroughHeld[0], seenThroughHeld.size(), 0);
        seenThroughHeld.resize(n > 0 ? (size_t)n : 0);
        close(held);
        EXPECT_EQ(after, seenThroughHeld) << "what a program holding the old file reads";
    }
}

struct OwnerCase {
    const char *name;
    uid_t owner;
    gid_t group;
};

// A new file that replaces the settings file keeps its owner and group,
// each of them also where only that one differs from the storing process's.
TEST(SaveApMacAddress, NewFileKeepsOwnerAndGroupEachOnItsOwn)
{
    const OwnerCase cases[] = {
        {"group_differs", geteuid(), 5678},
        {"owner_differs", 1234, getegid()},
        {"both_differ", 1234, 5678},
        {"neither_differs", geteuid(), getegid()},
    };
    for (const OwnerCase &c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings("[WiFi_Config]\nssid=Home\n");
        if (chown(kSettingsFile, c.owner, c.group) != 0)
            GTEST_SKIP() << "cannot give the file another owner here: " << strerror(errno);
        struct stat old;
        ASSERT_EQ(0, stat(kSettingsFile, &old));
        GetWiFiAPMacAddress().SaveApMacAddress("AA:BB:CC:DD:EE:FF");
        struct stat now;
        ASSERT_EQ(0, stat(kSettingsFile, &now));
        EXPECT_NE(old.st_ino, now.st_ino) << "a new file";
        EXPECT_EQ(c.owner, now.st_uid);
        EXPECT_EQ(c.group, now.st_gid);
    }
}

} // namespace
