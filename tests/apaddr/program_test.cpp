// The whole program in the sandbox, with the real shell and the iwlist
// stand-in: settings file and scan output in, messages, stored address and
// the exact bytes iwlist received out.
#include "apaddr_test_support.h"

#include <gtest/gtest.h>

#include <QSettings>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

const char kSettingsFile[] = "/mnt/zncfg/cur/rv27.conf";
const char kScanFixture[] = "/tmp/apaddr-test-scan.txt";
const char kIwlistArgs[] = "/tmp/apaddr-test-iwlist-args";
const char kCallLog[] = "/tmp/apaddr-test-calls.log";
// Created only if some part of a name ran as a shell command; the name cases below assert that it
// never exists.
const char kMarker[] = "/tmp/apaddr-test-marker";

// Two addresses that differ in every byte, so a logged or stored value shows at once which cell
// was picked.
const std::string kA1 = "00:11:22:33:44:55";
const std::string kA2 = "AA:BB:CC:DD:EE:FF";

// status holds the exit code, or 128 plus the signal number; out and err hold the whole of what
// the child wrote to stdout and stderr.
struct ProgramRun {
    int status = -1;
    std::string out, err;
};

ProgramRun RunProgram()
{
    // Flushes every stdio stream before the fork, so the child starts with empty copies of the
    // parent's buffers.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("SIM_IWLIST_OUTPUT", kScanFixture, 1);
        setenv("SIM_IWLIST_ARGS", kIwlistArgs, 1);
        setenv("SIM_CALL_LOG", kCallLog, 1);
        // A UTF-8 locale, where Qt would write the log in UTF-8 unless told
        // otherwise.
        setenv("LC_ALL", "C.UTF-8", 1);
        // The output goes to truncated files rather than pipes. The parent can then wait for the
        // exit before reading, and a long output cannot block the child.
        int out = open("/tmp/apaddr-test.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("/tmp/apaddr-test.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        // If exec fails, the child exits with 127, which the status checks report as a failure
        // rather than a pass.
        execl(PLX_BIN_DIR "/apaddr", "apaddr", (char *)nullptr);
        _exit(127);
    }
    ProgramRun run;
    int status = 0;
    waitpid(pid, &status, 0);
    // A run killed by a signal cannot look like exit 0: SIGSEGV (11) gives 139.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile("/tmp/apaddr-test.out");
    run.err = ReadFile("/tmp/apaddr-test.err");
    return run;
}

// Builds one cell in the layout the program parses: an Address line, then the ESSID in double
// quotes. The fixed "0" prefix gives the two-digit "Cell 01" to "Cell 09" only for numbers 1 to 9.
std::string Cell(int number, const std::string &address, const std::string &essid)
{
    return "          Cell 0" + std::to_string(number) + " - Address: " + address + "\n" +
           "                    ESSID:\"" + essid + "\"\n"
           "                    Mode:Master\n";
}

// Takes the address value as SettingAsRead interprets the settings file, not as its raw bytes.
std::string StoredAddress() { return SettingAsRead(ReadFile(kSettingsFile), "WiFi_Config/ap_MacAddress"); }

// The name stored the way Qt writes it, so any bytes can be put in.
void StoreSsid(const std::string &bytes)
{
    // The Latin-1 codec, used with fromLatin1, maps each byte to the character of the same value
    // and back. Any byte sequence, quotes and high bytes included, therefore reaches the file.
    // sync writes it out before the program starts.
    QSettings settings(kSettingsFile, QSettings::NativeFormat);
    settings.setIniCodec("ISO-8859-1");
    settings.setValue("WiFi_Config/ssid", QString::fromLatin1(bytes.data(), (int)bytes.size()));
    settings.sync();
}

bool EndsWith(const std::string &text, const std::string &end)
{
    // The size check comes first, so the offset given to compare never underflows when text is
    // shorter than end.
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string IwlistArgs(const std::string &essid)
{
    std::string args("ra0\0scanning\0essid\0", 19);
    return args + essid + std::string(1, '\0');
}

class Program : public testing::Test {
protected:
    // The table tests also call this directly at the start of each case. It removes the program's
    // own /tmp/scan_result.txt and /tmp/result.txt, and mkdir failing on an existing folder is
    // ignored.
    void SetUp() override
    {
        for (const char *path : {kSettingsFile, kScanFixture, kIwlistArgs, kCallLog, kMarker,
                                 "/tmp/scan_result.txt", "/tmp/result.txt"})
            unlink(path);
        mkdir("/mnt/zncfg", 0755);
        mkdir("/mnt/zncfg/cur", 0755);
    }
};

TEST_F(Program, StoresTheAddressOfTheNetworksAccessPoint)
{
    // The file holds an old address and keys in another group; after the run, only the address may
    // differ.
    WriteFile(kSettingsFile, "[WiFi_Config]\nconnection_Type=WiFi\nssid=Home\nap_MacAddress=01:02:03:04:05:06\n"
                             "[Display]\nresolution=1080i\n");
    // The matching cell comes second, so the first cell's address is logged before the match ends
    // the scan.
    WriteFile(kScanFixture, "ra0       Scan completed :\n" + Cell(1, kA1, "Other") + Cell(2, kA2, "Home"));
    WriteFile("/tmp/result.txt", "old");

    ProgramRun run = RunProgram();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("ssid found = 1\n", run.out);
    EXPECT_EQ("Veltor >>> ssid = Home\n"
              "Veltor >>> Address=" + kA1 + "\n\n"
              "Veltor >>> Address=" + kA2 + "\n\n"
              "Veltor >>> WiFi AP Mac Address = " + kA2 + "\n",
              run.err);
    EXPECT_EQ(kA2, StoredAddress());
    // iwlist got Home as a single argument, without the double quotes the shell command puts
    // around it.
    EXPECT_EQ(IwlistArgs("Home"), ReadFile(kIwlistArgs));
    EXPECT_EQ("iwlist ra0 scanning essid Home\n", ReadFile(kCallLog));
    // The program removes /tmp/result.txt after a successful scan but leaves its scan output in
    // place.
    EXPECT_FALSE(FileExists("/tmp/result.txt"));
    EXPECT_TRUE(FileExists("/tmp/scan_result.txt"));
    std::string text = ReadFile(kSettingsFile);
    EXPECT_NE(std::string::npos, text.find("\nresolution=1080i\n")) << text;
    EXPECT_NE(std::string::npos, text.find("\nconnection_Type=WiFi\n")) << text;
}

TEST_F(Program, NetworkAbsentStoresEmptyAddress)
{
    WriteFile(kSettingsFile, "[WiFi_Config]\nssid=Home\nap_MacAddress=01:02:03:04:05:06\n");
    // HomeNet only starts with Home; the whole quoted name must match, so the old address is
    // replaced by an empty one rather than kept.
    WriteFile(kScanFixture, "ra0       Scan completed :\n" + Cell(1, kA1, "HomeNet"));

    ProgramRun run = RunProgram();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("ssid found = 0\n", run.out);
    EXPECT_EQ("Veltor >>> ssid = Home\nVeltor >>> Address=" + kA1 + "\n\nVeltor >>> WiFi AP Mac Address = \n",
              run.err);
    EXPECT_EQ("", StoredAddress());
}

TEST_F(Program, MissingNameScansForHiddenNetwork)
{
    // With no ssid key the name is empty and matches the cell whose ESSID is "".
    WriteFile(kSettingsFile, "[WiFi_Config]\nconnection_Type=WiFi\n");
    WriteFile(kScanFixture, Cell(1, kA1, "Other") + Cell(2, kA2, ""));

    ProgramRun run = RunProgram();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ(IwlistArgs(""), ReadFile(kIwlistArgs));
    // find returning 0 means the log starts with this line.
    EXPECT_EQ(0u, run.err.find("Veltor >>> ssid = \n")) << run.err;
    EXPECT_EQ(kA2, StoredAddress());
}

TEST_F(Program, ScanOutputThatCannotBeCreated)
{
    WriteFile(kSettingsFile, "[WiFi_Config]\nssid=Home\nap_MacAddress=01:02:03:04:05:06\n");
    // The redirection cannot create the scan output, so it cannot be opened.
    ASSERT_EQ(0, symlink("/tmp/no-such-folder/scan", "/tmp/scan_result.txt"));
    WriteFile("/tmp/result.txt", "old");

    ProgramRun run = RunProgram();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("[-] open /tmp/scan_result.txt failed.\n", run.out);
    // The shell's own complaint about the redirection comes in between.
    EXPECT_EQ(0u, run.err.find("Veltor >>> ssid = Home\n")) << run.err;
    EXPECT_EQ(std::string::npos, run.err.find("Address="));
    // Although the scan output could not be opened, the final log line still appears, with an
    // empty address.
    EXPECT_TRUE(EndsWith(run.err, "\nVeltor >>> WiFi AP Mac Address = \n")) << run.err;
    EXPECT_EQ("", StoredAddress());
    EXPECT_TRUE(FileExists("/tmp/result.txt")) << "nothing removed";
}

TEST_F(Program, TooLongNameIsNotScannedAndStoresEmptyAddress)
{
    // 42 bytes is one more than the longest name the match pattern takes, so iwlist is never
    // called and no argument file appears.
    StoreSsid(std::string(42, 'n'));
    WriteFile(kScanFixture, Cell(1, kA1, std::string(42, 'n')));

    ProgramRun run = RunProgram();

    EXPECT_EQ(0, run.status);
    EXPECT_EQ("[-] ssid of 42 bytes too long, not scanned.\nssid found = 0\n", run.out);
    EXPECT_FALSE(FileExists(kIwlistArgs));
    EXPECT_EQ("", StoredAddress());
}

struct NameCase {
    const char *name;
    std::string ssid;
    // Only the line_break case sets this to false.
    bool found = true; // a name across two lines never matches one scan line
};

// Whatever the name holds reaches iwlist as exactly its bytes, nothing of it
// runs, and the scan finds the cell carrying it.
TEST_F(Program, NameReachesIwlistAsItsBytes)
{
    // Shell metacharacters, attempts to leave the quotes, substitutions, a line break and
    // non-ASCII bytes. If any part of a name ran, the marker file would appear or the call log
    // would gain a line.
    const NameCase cases[] = {
        {"double_quote", "my \"net\""},
        {"backslash", "back\\slash"},
        {"trailing_backslash", "net\\"},
        {"escaped_quote_lookalike", "\\\""},
        {"dollar", "$HOME$1$"},
        {"backquote", "`touch /tmp/apaddr-test-marker`"},
        {"command_substitution", "$(touch /tmp/apaddr-test-marker)"},
        {"reboot_substitution", "$(reboot)"},
        {"breaks_out_of_quotes", "\"; touch /tmp/apaddr-test-marker; echo \""},
        {"separators_and_globs", "a;b|c&d>e<f*?[x] #~ 'q'"},
        {"line_break", "two\nlines", false},
        {"utf8", "Caf\xc3\xa9"},
        {"latin1", "Caf\xe9"},
        {"all_high_bytes", "\x80\xa0\xfe\xff"},
        {"32_bytes_of_specials", "$`\"\\$`\"\\$`\"\\$`\"\\$`\"\\$`\"\\$`\"\\$`\"\\"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture runs SetUp once per TEST_F, so each case calls it again to start from empty
        // files.
        SetUp();
        StoreSsid(c.ssid);
        WriteFile(kScanFixture, Cell(1, kA1, "Other") + Cell(2, kA2, c.ssid));

        ProgramRun run = RunProgram();

        EXPECT_EQ(0, run.status);
        EXPECT_EQ(IwlistArgs(c.ssid), ReadFile(kIwlistArgs));
        // One call of a stand-in, iwlist's own: a substituted reboot would
        // have left its line too.
        EXPECT_EQ("iwlist ra0 scanning essid " + c.ssid + "\n", ReadFile(kCallLog));
        EXPECT_FALSE(FileExists(kMarker));
        EXPECT_EQ(c.found ? "ssid found = 1\n" : "ssid found = 0\n", run.out);
        // For the line_break case iwlist still receives the exact bytes, but nothing matches, so
        // an empty address is stored.
        EXPECT_EQ(c.found ? kA2 : "", StoredAddress());
    }
}

// A UTF-8 name written into the file by hand, raw or in Qt's escaped form,
// reaches iwlist as the same bytes, and storing the address leaves the name's
// line as it was written.
TEST_F(Program, NonAsciiNameFromTheFile)
{
    // Here the ssid field holds the whole settings file rather than a name: once raw UTF-8, once
    // as Qt's \x escapes.
    const NameCase files[] = {
        {"raw", "[WiFi_Config]\nssid=Caf\xc3\xa9\n"},
        {"escaped", "[WiFi_Config]\nssid=Caf\\xc3\\xa9\n"},
    };
    for (const NameCase &c : files) {
        SCOPED_TRACE(c.name);
        SetUp();
        WriteFile(kSettingsFile, c.ssid);
        WriteFile(kScanFixture, Cell(1, kA1, "Caf\xc3\xa9"));

        ProgramRun run = RunProgram();

        EXPECT_EQ(IwlistArgs("Caf\xc3\xa9"), ReadFile(kIwlistArgs));
        EXPECT_EQ(0u, run.err.find("Veltor >>> ssid = Caf\xc3\xa9\n")) << run.err;
        EXPECT_EQ("ssid found = 1\n", run.out);
        // The file afterwards is the old text plus one new line, so the escaped form is not
        // rewritten.
        EXPECT_EQ(c.ssid + "ap_MacAddress=" + kA1 + "\n", ReadFile(kSettingsFile));
    }
}

struct StoryCase {
    const char *name;
    std::string before;
    std::string essid; // the bytes iwlist receives
    std::string after;
    // When false, no settings file exists before the run, and the program must create one.
    bool fileBefore = true; // false: no settings file at the start
};

// Settings files as the device's programs write them, one run each: the
// name reaches iwlist as the device's Qt hands it on, the log shows its
// bytes, and the file afterwards differs from the old one only in the
// address line (or the key or group added for it).
TEST_F(Program, SettingsFileKeepsEveryOtherByte)
{
    // A comment line, a blank line, and values holding semicolons, commas and quotes that, as the
    // case name says, QSettings would change; the expected file keeps all of them byte for byte.
    const std::string device = "; device settings\n"
                               "[Display]\n"
                               "videoStandard=PAL\n"
                               "aspectRatio=16:9\n"
                               "\n"
                               "[WiFi_Config]\n"
                               "connection_Type=WiFi\n"
                               "ssid=Home\n"
                               "psk=pa;ss,word\n"
                               "channel_List=1,2,3\n"
                               "key_Mgmt=\"WPA-PSK\"\n";
    // Qt escapes for characters beyond Latin-1. They must survive as written, not be decoded and
    // written again.
    const std::string names = "\n"
                              "[Names]\n"
                              "name=\\x4e2d\\x6587\n"
                              "other=smile \\x263a\n";
    // In the CRLF cases the added line ends in \r\n like its neighbours. In the group_absent cases
    // the group is added at the end after a blank line.
    const std::string crlfHead = "[Display]\r\nvideoStandard=PAL\r\n\r\n[WiFi_Config]\r\nssid=Home\r\n";
    const StoryCase cases[] = {
        {"values_qsettings_would_change", (device + "ap_MacAddress=00:00:00:00:00:01\n; end of wifi\n" + names),
         "Home", device + "ap_MacAddress=" + kA2 + "\n; end of wifi\n" + names},
        {"key_missing_in_group", (device + names), "Home", device + "ap_MacAddress=" + kA2 + "\n" + names},
        {"raw_utf8_in_name_and_other_key", "[WiFi_Config]\nssid=Caf\xc3\xa9\nlabel=\xc3\xbc" "ber\n", "Caf\xc3\xa9",
         "[WiFi_Config]\nssid=Caf\xc3\xa9\nlabel=\xc3\xbc" "ber\nap_MacAddress=" + kA2 + "\n"},
        {"raw_latin1_in_name_and_other_key", "[WiFi_Config]\nssid=Caf\xe9\nlabel=gr\xfc\xdf\n", "Caf\xe9",
         "[WiFi_Config]\nssid=Caf\xe9\nlabel=gr\xfc\xdf\nap_MacAddress=" + kA2 + "\n"},
        {"latin1_escapes_in_name", "[WiFi_Config]\nssid=Caf\\xe9 \\xe0 la mer\n", "Caf\xe9 \xe0 la mer",
         "[WiFi_Config]\nssid=Caf\\xe9 \\xe0 la mer\nap_MacAddress=" + kA2 + "\n"},
        {"group_absent", "[Display]\nresolution=1080i\n", "",
         "[Display]\nresolution=1080i\n\n[WiFi_Config]\nap_MacAddress=" + kA2 + "\n"},
        {"group_last_with_key", "[Display]\nx=1\n[WiFi_Config]\nssid=Home\nap_MacAddress=00:00:00:00:00:01\n", "Home",
         "[Display]\nx=1\n[WiFi_Config]\nssid=Home\nap_MacAddress=" + kA2 + "\n"},
        {"group_last_without_key", "[Display]\nx=1\n[WiFi_Config]\nssid=Home\n", "Home",
         "[Display]\nx=1\n[WiFi_Config]\nssid=Home\nap_MacAddress=" + kA2 + "\n"},
        {"crlf_with_key", (crlfHead + "ap_MacAddress=00:00:00:00:00:01\r\n\r\n[Net]\r\nip=1\r\n"), "Home",
         crlfHead + "ap_MacAddress=" + kA2 + "\r\n\r\n[Net]\r\nip=1\r\n"},
        {"crlf_without_key", (crlfHead + "\r\n[Net]\r\nip=1\r\n"), "Home",
         crlfHead + "ap_MacAddress=" + kA2 + "\r\n\r\n[Net]\r\nip=1\r\n"},
        {"crlf_group_absent", "[Net]\r\nip=1\r\n", "",
         "[Net]\r\nip=1\r\n\r\n[WiFi_Config]\r\nap_MacAddress=" + kA2 + "\r\n"},
        {"no_final_line_end_key_last", "[WiFi_Config]\nssid=Home\nap_MacAddress=00:00:00:00:00:01", "Home",
         "[WiFi_Config]\nssid=Home\nap_MacAddress=" + kA2},
        {"no_final_line_end_key_missing", "[WiFi_Config]\nssid=Home", "Home",
         "[WiFi_Config]\nssid=Home\nap_MacAddress=" + kA2},
        {"no_final_line_end_group_absent", "[Net]\nip=1", "", "[Net]\nip=1\n\n[WiFi_Config]\nap_MacAddress=" + kA2},
        {"no_settings_file", "", "", "[WiFi_Config]\nap_MacAddress=" + kA2 + "\n", false},
    };
    for (const StoryCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.fileBefore)
            WriteFile(kSettingsFile, c.before);
        WriteFile(kScanFixture, Cell(1, kA1, "Other") + Cell(2, kA2, c.essid));

        ProgramRun run = RunProgram();

        // Two checks follow: the exact bytes of the file, and the parsed settings.
        EXPECT_EQ(IwlistArgs(c.essid), ReadFile(kIwlistArgs));
        EXPECT_EQ(0u, run.err.find("Veltor >>> ssid = " + c.essid + "\n")) << run.err;
        EXPECT_EQ("ssid found = 1\n", run.out);
        std::string after = ReadFile(kSettingsFile);
        EXPECT_EQ(c.after, after);
        // The settings parsed from the old file, with the address set to kA2, must equal those
        // parsed from the new one, so no other value changed meaning.
        auto expected = SettingsAsRead(c.before);
        expected["WiFi_Config/ap_MacAddress"] = kA2;
        EXPECT_EQ(expected, SettingsAsRead(after));
    }
}

// The log lines carry the Latin-1 bytes of the name and of the address
// themselves, whatever the locale; the address is stored so that QSettings
// reads back the same characters.
TEST_F(Program, LogLinesCarryLatin1Bytes)
{
    // The last two address bytes are 0xE9, outside ASCII. The log carries them raw, while the file
    // stores them as \xe9 escapes, which SettingAsRead returns as UTF-8.
    const std::string address = "00:11:22:33:44:\xe9\xe9";
    WriteFile(kSettingsFile, "[WiFi_Config]\nssid=Caf\xe9\n");
    WriteFile(kScanFixture, Cell(1, address, "Caf\xe9"));

    ProgramRun run = RunProgram();

    EXPECT_EQ("Veltor >>> ssid = Caf\xe9\n"
              "Veltor >>> Address=" + address + "\n\n"
              "Veltor >>> WiFi AP Mac Address = " + address + "\n",
              run.err);
    EXPECT_EQ("[WiFi_Config]\nssid=Caf\xe9\nap_MacAddress=00:11:22:33:44:\\xe9\\xe9\n", ReadFile(kSettingsFile));
    EXPECT_EQ("00:11:22:33:44:\xc3\xa9\xc3\xa9", StoredAddress());
}

} // namespace
