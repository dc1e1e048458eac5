// The scan for the configured network: which address comes back from which
// scan output, what is logged, and which commands run. The shell is replaced
// by a recorder that writes the chosen scan output; runs in the sandbox
// because the scan output has a fixed path under /tmp.
#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"
#include "apaddr/scan_address.h"
#include "apaddr/shell_quote.h"

#include "apaddr_test_support.h"

#include <gtest/gtest.h>

#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

const char kScanCommandHome[] = "iwlist ra0 scanning essid \"Home\" > /tmp/scan_result.txt";
const char kRemoveCommand[] = "rm -rf /tmp/result.txt";

std::string Cell(int number, const std::string &address, const std::string &essid)
{
    char head[64];
    snprintf(head, sizeof head, "          Cell %02d - Address: ", number);
    return head + address + "\n" +
           "                    Channel:6\n"
           "                    ESSID:\"" + essid + "\"\n"
           "                    Mode:Managed\n"
           "                    Quality=70/100  Signal level=-52 dBm\n";
}

const std::string kScanHead = "ra0       Scan completed :\n";

struct ScanCase {
    const char *name;
    QString ssid;
    std::string scan;
    QString expected;
    std::vector<std::string> addressesLogged;
    int found; // the "ssid found" value printed
};

std::vector<ScanCase> ScanCases()
{
    const std::string a1 = "00:11:22:33:44:55", a2 = "AA:BB:CC:DD:EE:FF", a3 = "0a:1b:2c:3d:4e:5f";
    const std::string long200(198, 'x'); // with blank and line end: a 200-byte field
    const std::string long199(197, 'y'); // with blank and line end: 199 bytes, fits
    return {
        {"second_cell", "Home", kScanHead + Cell(1, a1, "Other") + Cell(2, a2, "Home") + Cell(3, a3, "Third"),
         QString::fromStdString(a2), {a1, a2}, 1},
        {"first_of_two_with_the_name", "Home", kScanHead + Cell(1, a1, "Home") + Cell(2, a2, "Home"),
         QString::fromStdString(a1), {a1}, 1},
        {"name_longer_than_ssid", "Home", kScanHead + Cell(1, a1, "HomeNet") + Cell(2, a2, "Home2"), "", {a1, a2},
         0},
        {"name_inside_other_name", "Home", kScanHead + Cell(1, a1, "MyHome"), "", {a1}, 0},
        {"network_absent", "Home", kScanHead + Cell(1, a1, "Other"), "", {a1}, 0},
        {"no_scan_results", "Home", "ra0       No scan results\n\n", "", {}, 0},
        {"empty_scan_output", "Home", "", "", {}, 0},
        {"empty_ssid_matches_hidden_cell", "", kScanHead + Cell(1, a1, "Other") + Cell(2, a2, "") + Cell(3, a3, ""),
         QString::fromStdString(a2), {a1, a2}, 1},
        {"null_ssid_matches_hidden_cell", QString(), kScanHead + Cell(1, a1, "") + Cell(2, a2, "Home"),
         QString::fromStdString(a1), {a1}, 1},
        {"lower_case_address_kept", "Home", kScanHead + Cell(1, a3, "Home"), QString::fromStdString(a3), {a3}, 1},
        {"name_with_quote_and_blanks", "My \"best\" net", kScanHead + Cell(1, a1, "My \"best\" net"),
         QString::fromStdString(a1), {a1}, 1},
        {"essid_before_any_address", "Home", kScanHead + "ESSID:\"Home\"\n" + Cell(1, a1, "Home"), "", {}, 1},
        {"address_field_empty", "Home", "Cell 01 - Address:\nESSID:\"Home\"\n", "", {""}, 1},
        {"address_field_blank_only", "Home", "Cell 01 - Address: \nESSID:\"Home\"\n", "", {""}, 1},
        {"address_field_empty_at_end", "Home", "Cell 01 - Address:", "", {""}, 0},
        {"address_field_blank_at_end", "Home", "Cell 01 - Address: ", "", {""}, 0},
        {"address_field_199_fits", "Home", "Cell 01 - Address: " + long199 + "\nESSID:\"Home\"\n",
         QString::fromStdString(long199), {long199}, 1},
        {"address_field_200_refused", "Home", "Cell 01 - Address: " + long200 + "\nESSID:\"Home\"\n", "", {""}, 1},
        {"address_field_far_too_long", "Home", "Address: " + std::string(5000, 'z') + "\nESSID:\"Home\"\n", "", {""},
         1},
        {"last_address_line_without_line_end_logged_whole", "Home", "Cell 01 - Address: " + a1, "", {a1}, 0},
        {"address_line_cut_by_line_buffer", "Home",
         std::string(900, '-') + " Address: " + a1 + std::string(200, ' ') + "\n" + "ESSID:\"Home\"\n", "", {""},
         1},
        {"later_address_replaces_refused_one", "Home",
         "Address: " + long200 + "\n" + Cell(1, a2, "Home"), QString::fromStdString(a2), {"", a2}, 1},
    };
}

TEST(GetAddressBySsid, ScanOutputs)
{
    for (const ScanCase &c : ScanCases()) {
        SCOPED_TRACE(c.name);
        unlink("/tmp/scan_result.txt");
        RecordedShell shell(&c.scan);
        DebugCapture debug;
        testing::internal::CaptureStdout();
        QString address = GetWiFiAPMacAddress().GetAddressBySsid(c.ssid);
        std::string out = testing::internal::GetCapturedStdout();

        EXPECT_EQ(c.expected.toStdString(), address.toStdString());
        EXPECT_FALSE(address.isNull());
        std::vector<std::string> logged;
        for (const std::string &a : c.addressesLogged)
            logged.push_back("Veltor >>> Address=" + a + "\n");
        EXPECT_EQ(logged, debug.Lines());
        EXPECT_EQ("ssid found = " + std::to_string(c.found) + "\n", out);
        ASSERT_EQ(2u, shell.Commands().size());
        EXPECT_EQ(kRemoveCommand, shell.Commands()[1]);
        EXPECT_EQ(c.scan, ReadFile("/tmp/scan_result.txt")) << "the scan output stays";
    }
}

TEST(GetAddressBySsid, AddressIsExactlyTheSeventeenCharacters)
{
    std::string scan = kScanHead + Cell(1, "00:11:22:33:44:55", "Home");
    RecordedShell shell(&scan);
    DebugCapture debug;
    testing::internal::CaptureStdout();
    QString address = GetWiFiAPMacAddress().GetAddressBySsid("Home");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(17, address.size());
    EXPECT_EQ("00:11:22:33:44:55", address.toStdString());
    EXPECT_EQ(kScanCommandHome, shell.Commands().at(0));
}

TEST(GetAddressBySsid, ScanOutputMissing)
{
    unlink("/tmp/scan_result.txt");
    RecordedShell shell(nullptr);
    DebugCapture debug;
    testing::internal::CaptureStdout();
    QString address = GetWiFiAPMacAddress().GetAddressBySsid("Home");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(address.isNull());
    EXPECT_EQ("[-] open /tmp/scan_result.txt failed.\n", out);
    EXPECT_TRUE(debug.Lines().empty());
    EXPECT_EQ(std::vector<std::string>{kScanCommandHome}, shell.Commands()) << "no removal";
}

struct CommandCase {
    const char *name;
    QString ssid;
    const char *command;
};

TEST(GetAddressBySsid, ScanCommandQuotesTheName)
{
    const CommandCase cases[] = {
        {"plain", "Home", kScanCommandHome},
        {"blanks_kept", "My Home 2", "iwlist ra0 scanning essid \"My Home 2\" > /tmp/scan_result.txt"},
        {"empty", "", "iwlist ra0 scanning essid \"\" > /tmp/scan_result.txt"},
        {"null", QString(), "iwlist ra0 scanning essid \"\" > /tmp/scan_result.txt"},
        {"specials_escaped", "a\"b\\c$d`e", "iwlist ra0 scanning essid \"a\\\"b\\\\c\\$d\\`e\" > /tmp/scan_result.txt"},
        {"other_punctuation_as_is", "x'y;z|&<>()*?!#~ {}",
         "iwlist ra0 scanning essid \"x'y;z|&<>()*?!#~ {}\" > /tmp/scan_result.txt"},
    };
    for (const CommandCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string scan;
        RecordedShell shell(&scan);
        DebugCapture debug;
        testing::internal::CaptureStdout();
        GetWiFiAPMacAddress().GetAddressBySsid(c.ssid);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.command, shell.Commands().at(0));
    }
}

struct LengthCase {
    const char *name;
    QString ssid;
    bool scanned;
    const char *message;
};

// A valid network name has at most 32 bytes; the ESSID pattern holds names
// of up to 41. Longer names (and names with a zero byte, which no shell
// argument can carry) are not scanned for at all, so no cut name can match
// another network and no stale scan output is read.
TEST(GetAddressBySsid, NamesThatCannotBePassedWholeAreNotScanned)
{
    const LengthCase cases[] = {
        {"32_bytes", QString(32, 'a'), true, ""},
        {"41_bytes_fit", QString(41, 'b'), true, ""},
        {"41_special_bytes_fit", QString(41, '$'), true, ""},
        {"42_bytes", QString(42, 'c'), false, "[-] ssid of 42 bytes too long, not scanned.\n"},
        {"972_bytes", QString(972, 'd'), false, "[-] ssid of 972 bytes too long, not scanned.\n"},
        {"5000_bytes", QString(5000, '"'), false, "[-] ssid of 5000 bytes too long, not scanned.\n"},
        {"zero_byte", QString::fromLatin1("Ho\0me", 5), false, "[-] ssid holds a zero byte, not scanned.\n"},
        // Latin-1 has no byte for them: they would reach iwlist as '?'.
        {"above_latin1", QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87"), false,
         "[-] ssid holds characters beyond Latin-1, not scanned.\n"},
        {"one_above_latin1", QString::fromUtf8("Caf\xc3\xa9 \xc4\x80"), false,
         "[-] ssid holds characters beyond Latin-1, not scanned.\n"},
        {"latin1_top_fits", QString::fromUtf8("Caf\xc3\xa9 \xc3\xbf"), true, ""},
    };
    for (const LengthCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A stale scan output naming the network must not be read.
        std::string essid = c.ssid.toLatin1().toStdString();
        std::string stale = Cell(1, "00:11:22:33:44:55", essid);
        WriteFile("/tmp/scan_result.txt", stale);
        std::string fresh = Cell(1, "AA:BB:CC:DD:EE:FF", essid);
        RecordedShell shell(&fresh);
        DebugCapture debug;
        testing::internal::CaptureStdout();
        QString address = GetWiFiAPMacAddress().GetAddressBySsid(c.ssid);
        std::string out = testing::internal::GetCapturedStdout();
        if (c.scanned) {
            EXPECT_EQ("AA:BB:CC:DD:EE:FF", address.toStdString());
            EXPECT_EQ("ssid found = 1\n", out);
            EXPECT_EQ(2u, shell.Commands().size());
        } else {
            EXPECT_FALSE(address.isNull());
            EXPECT_TRUE(address.isEmpty());
            EXPECT_EQ(std::string(c.message) + "ssid found = 0\n", out);
            EXPECT_TRUE(shell.Commands().empty());
            EXPECT_TRUE(debug.Lines().empty());
        }
    }
}

TEST(GetAddressBySsid, ExtractDataMemberSplitsAtTheColon)
{
    char line[] = "          Cell 01 - Address: 00:11:22:33:44:55\n";
    char field[sizeof line];
    GetWiFiAPMacAddress().extract_data(line, field, 2);
    EXPECT_STREQ(" 00:11:22:33:44:55\n", field);
}

struct BufferCase {
    const char *name;
    size_t length; // of the text that goes into the buffer, without its zero
    bool taken;
};

// The three lengths that matter around the longest text a buffer takes.
static std::vector<BufferCase> AroundFull(size_t full)
{
    return {{"one_less", full - 1, true}, {"exactly_full", full, true}, {"one_more", full + 1, false}};
}

// The match pattern (PATTERN_SIZE bytes) holds ESSID:"name" and its zero.
// The command buffer is larger than any name that fits the pattern needs,
// even with every byte escaped, so the pattern sets the limit.
static_assert(sizeof SCAN_COMMAND_FORMAT - 3 + 2 * (PATTERN_SIZE - sizeof ESSID_PATTERN_FORMAT + 2) < COMMAND_SIZE,
              "a name that fits the pattern fits the command line escaped");
TEST(BufferLimits, MatchPattern)
{
    const size_t full = PATTERN_SIZE - 1 - (sizeof ESSID_PATTERN_FORMAT - 3); // longest name
    for (const BufferCase &c : AroundFull(full)) {
        SCOPED_TRACE(c.name);
        QString ssid(int(c.length), QLatin1Char('`'));
        std::string scan = "Cell 01 - Address: 00:11:22:33:44:55\nESSID:\"" + ssid.toStdString() + "\"\n";
        RecordedShell shell(&scan);
        DebugCapture debug;
        testing::internal::CaptureStdout();
        QString address = GetWiFiAPMacAddress().GetAddressBySsid(ssid);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.taken ? "00:11:22:33:44:55" : "", address.toStdString());
        EXPECT_EQ(c.taken ? 2u : 0u, shell.Commands().size());
        if (!c.taken) {
            EXPECT_EQ("[-] ssid of " + std::to_string(c.length) + " bytes too long, not scanned.\nssid found = 0\n", out);
        }
    }
}

// The name, escaped for the scan command's double quotes, goes into a buffer
// of COMMAND_SIZE bytes, whose longest text is COMMAND_SIZE - 1 bytes. Each
// length around it as a name of plain characters, of characters that escape
// to two bytes, and of plain characters ending in one that escapes (its two
// bytes end exactly at the length).
struct EscapeCase {
    std::string name;
    std::string text;
    size_t escapedLength;
    bool fits;
};

std::vector<EscapeCase> EscapeCases(size_t full)
{
    std::vector<EscapeCase> cases;
    for (const BufferCase &c : AroundFull(full)) {
        const std::string at = c.name;
        cases.push_back({"plain_" + at, std::string(c.length, 'a'), c.length, c.taken});
        cases.push_back({"two_bytes_each_" + at, std::string(c.length / 2, '"') + std::string(c.length % 2, 'b'),
                         c.length, c.taken});
        cases.push_back({"last_escape_ends_it_" + at, std::string(c.length - 2, 'c') + "`", c.length, c.taken});
    }
    return cases;
}

std::string EscapedForDoubleQuotes(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (strchr("\"\\$`", c))
            out += '\\';
        out += c;
    }
    return out;
}

// Into a heap block of exactly the buffer's size (a sanitizer build sees a
// byte past it) and into one with guard bytes after the size (any build
// sees them changed).
TEST(BufferLimits, ScanNameEscape)
{
    for (const EscapeCase &c : EscapeCases(COMMAND_SIZE - 1)) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.escapedLength, EscapedForDoubleQuotes(c.text).size());
        const std::string want = c.fits ? EscapedForDoubleQuotes(c.text) : "";

        std::unique_ptr<char[]> exact(new char[COMMAND_SIZE]);
        memset(exact.get(), '#', COMMAND_SIZE);
        EXPECT_EQ(c.fits, EscapeForDoubleQuotes(c.text.c_str(), exact.get(), COMMAND_SIZE));
        EXPECT_EQ(want, std::string(exact.get(), strnlen(exact.get(), COMMAND_SIZE)));

        std::string area(COMMAND_SIZE + 16, '#');
        EXPECT_EQ(c.fits, EscapeForDoubleQuotes(c.text.c_str(), &area[0], COMMAND_SIZE));
        EXPECT_EQ(want, std::string(area.c_str()));
        EXPECT_EQ(std::string(16, '#'), area.substr(COMMAND_SIZE)) << "written past the buffer";
    }
}

// The same names as the configured network, and names whose scan command
// is one less than full, exactly full and one more in its COMMAND_SIZE
// bytes: none fits the match pattern, so none is scanned for, but the
// escape and the command are made in the scan's own stack buffers first.
TEST(BufferLimits, ScanNameEscapeAndCommandInTheScan)
{
    const size_t commandText = sizeof SCAN_COMMAND_FORMAT - 3; // without %s and the zero
    std::vector<EscapeCase> cases = EscapeCases(COMMAND_SIZE - 1);
    for (const EscapeCase &c : EscapeCases(COMMAND_SIZE - 1 - commandText))
        cases.push_back({"command_" + c.name, c.text, c.escapedLength, c.fits});
    for (const EscapeCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::string scan = "Cell 01 - Address: 00:11:22:33:44:55\nESSID:\"" + c.text + "\"\n";
        RecordedShell shell(&scan);
        DebugCapture debug;
        testing::internal::CaptureStdout();
        QString address = GetWiFiAPMacAddress().GetAddressBySsid(QString::fromLatin1(c.text.c_str()));
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ("", address.toStdString());
        EXPECT_TRUE(shell.Commands().empty());
        EXPECT_EQ("[-] ssid of " + std::to_string(c.text.size()) + " bytes too long, not scanned.\nssid found = 0\n",
                  out);
    }
}

// A scan line is read into LINE_SIZE bytes: an address line that fits with
// its line end is taken, one that is read in two pieces is not.
TEST(BufferLimits, ScanLine)
{
    const std::string head = "Address: ";
    const std::string address = "00:11:22:33:44:55";
    const size_t full = LINE_SIZE - 1; // characters per read, line end included
    for (const BufferCase &c : AroundFull(full)) {
        SCOPED_TRACE(c.name);
        // Blanks before the tag make up the length; the field stays short.
        std::string line = std::string(c.length - head.size() - address.size() - 1, ' ') + head + address + "\n";
        ASSERT_EQ(c.length, line.size());
        std::string scan = line + "ESSID:\"Home\"\n";
        RecordedShell shell(&scan);
        DebugCapture debug;
        testing::internal::CaptureStdout();
        QString found = GetWiFiAPMacAddress().GetAddressBySsid("Home");
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.taken ? address : "", found.toStdString());
    }
}

// The field (FIELD_SIZE bytes) holds the text after the colon: a blank, the
// address and the line end. A text that does not fit gives no address.
TEST(BufferLimits, AddressField)
{
    const size_t full = FIELD_SIZE - 1;
    for (const BufferCase &c : AroundFull(full)) {
        SCOPED_TRACE(c.name);
        std::string value(c.length - 2, 'a');
        std::string line = "Address: " + value + "\n";
        char address[ADDRESS_SIZE + 16];
        memset(address, 0x5a, sizeof address);
        AddressFromLine(line.c_str(), false, address, ADDRESS_SIZE);
        EXPECT_EQ(c.taken ? value : "", std::string(address));
        for (size_t i = ADDRESS_SIZE; i < sizeof address; ++i)
            ASSERT_EQ(0x5a, address[i]) << "written past the end at " << i;
    }
}

// The address buffer is larger than any field leaves, so it is never cut on
// a real scan; given a smaller one, the address is cut to fit and nothing is
// written past its end.
static_assert(FIELD_SIZE - 2 < ADDRESS_SIZE, "every address a field holds fits the address buffer");
TEST(BufferLimits, AddressBuffer)
{
    const size_t size = 18; // a 17-character address and its zero
    const std::string address = "00:11:22:33:44:55";
    for (const BufferCase &c : AroundFull(size - 1)) {
        SCOPED_TRACE(c.name);
        std::string value = (address + "XY").substr(0, c.length);
        std::string line = "Address: " + value + "\n";
        char out[size + 16];
        memset(out, 0x5a, sizeof out);
        AddressFromLine(line.c_str(), false, out, size);
        EXPECT_EQ(c.taken ? value : value.substr(0, size - 1), std::string(out));
        for (size_t i = size; i < sizeof out; ++i)
            ASSERT_EQ(0x5a, out[i]) << "written past the end at " << i;
    }
}

} // namespace
