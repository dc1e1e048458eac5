// The network name read from, and the access-point address stored into, the
// device settings file at its fixed path (so in the sandbox).
#include "apaddr/GetWiFiAPMacAddress.h"

#include "apaddr_test_support.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        unlink(kSettingsFile);
        if (c.file)
            WriteSettings(c.file);
        DebugCapture debug;
        QString ssid = GetWiFiAPMacAddress().GetWIFIssid();
        EXPECT_EQ(c.null, ssid.isNull());
        EXPECT_EQ(c.bytes, ssid.toLatin1().toStdString());
        EXPECT_EQ(std::vector<std::string>{c.logged}, debug.Lines());
    }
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

} // namespace
