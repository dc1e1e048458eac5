// The access-point lookup on any scan output and any network name: the
// shell is replaced by a runner that writes the input's scan output where
// the scan command would have put it, so the real line loop reads it back
// from the fixed path. Runs only inside scripts/sandbox (its own /tmp).
//
// Input: name length byte, that many name bytes (Latin-1), then the scan
// output byte for byte.
//
// A plain model of the lookup predicts the address returned and every
// address logged: the output is read in pieces of at most 1023 bytes ending
// at a line feed, each piece seen up to its first zero byte; an "Address:"
// piece gives the text after its first colon less the leading character and
// the line feed, nothing when that text has 200 characters or more or the
// piece was cut before its line end; the first piece holding ESSID:"name"
// ends the search.
#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/shell_command.h"

#include "fuzz_check.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const char kScanFile[] = "/tmp/scan_result.txt";
const char kRemoveCommand[] = "rm -rf /tmp/result.txt";
const size_t kPieceMax = 1023;  // one fgets into the 1024-byte line buffer
const size_t kFieldLimit = 200; // text after the colon must stay below this
const size_t kNameMax = 41;     // what the 50-byte ESSID pattern holds

std::string g_scanOutput;
std::vector<std::string> g_commands;
std::vector<QString> g_logged;

int FakeShell(const char *command)
{
    g_commands.push_back(command);
    if (strncmp(command, "iwlist ", 7) == 0) {
        FILE *f = fopen(kScanFile, "wb");
        FUZZ_CHECK(f != nullptr, "cannot write %s", kScanFile);
        fwrite(g_scanOutput.data(), 1, g_scanOutput.size(), f);
        fclose(f);
    }
    return 0;
}

void CollectLog(QtMsgType, const QMessageLogContext &, const QString &msg) { g_logged.push_back(msg); }

struct Outcome {
    bool scanned;
    std::string address; // what comes back (empty when not found)
    std::vector<std::string> logged;
};

Outcome Model(const std::string &name, const std::string &scan)
{
    Outcome o{false, "", {}};
    if (name.find('\0') != std::string::npos || name.size() > kNameMax)
        return o;
    o.scanned = true;
    std::string pattern = "ESSID:\"" + name + "\"";
    std::string address;
    bool found = false;
    size_t pos = 0;
    while (pos < scan.size() && !found) {
        size_t end = pos;
        while (end < scan.size() && end - pos < kPieceMax && scan[end] != '\n')
            ++end;
        if (end < scan.size() && end - pos < kPieceMax) // the line feed joins the piece
            ++end;
        std::string piece = scan.substr(pos, end - pos);
        pos = end;
        std::string line = piece.substr(0, piece.find('\0'));
        if (line.find("Address:") != std::string::npos) {
            bool cut = line.find('\n') == std::string::npos && pos < scan.size();
            std::string field = line.substr(line.find(':') + 1);
            address.clear();
            if (!cut && field.size() < kFieldLimit) {
                address = field.empty() ? field : field.substr(1);
                if (!address.empty() && address.back() == '\n')
                    address.pop_back();
            }
            o.logged.push_back("Veltor >>> Address=" + address + "\n");
        }
        if (line.find(pattern) != std::string::npos)
            found = true;
    }
    o.address = found ? address : std::string();
    return o;
}

std::string Show(const std::string &s) { return FuzzShow(s); }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The scan output has a fixed path: never write the machine's own /tmp.
    FuzzRequireSandbox("scan lookup");
    SetShellRunner(FakeShell);
    qInstallMessageHandler(CollectLog);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t nameLen = 0;
    in.Byte(&nameLen);
    size_t got;
    const uint8_t *nameBytes = in.Take(nameLen, &got);
    std::string name((const char *)nameBytes, got);
    const uint8_t *scanBytes = in.Rest(&got);
    g_scanOutput.assign((const char *)scanBytes, got);
    g_commands.clear();
    g_logged.clear();
    remove(kScanFile);

    GetWiFiAPMacAddress tool;
    QString result = tool.GetAddressBySsid(QString::fromLatin1(name.data(), (int)name.size()));
    QByteArray bytes = result.toLatin1();
    std::string address(bytes.constData(), (size_t)bytes.size());

    Outcome want = Model(name, g_scanOutput);
    FUZZ_CHECK(!result.isNull(), "null address although the scan output was written");
    FUZZ_CHECK(address.find('\n') == std::string::npos && address.size() < kFieldLimit - 1,
               "address of %zu characters or with a line feed: %s", address.size(), Show(address).c_str());
    FUZZ_CHECK(address == want.address, "address [%s], model [%s]", Show(address).c_str(),
               Show(want.address).c_str());
    // The log line carries the address bytes as Latin-1 text, one character a byte.
    FUZZ_CHECK(g_logged.size() == want.logged.size(), "%zu address lines logged, model %zu", g_logged.size(),
               want.logged.size());
    for (size_t i = 0; i < g_logged.size(); ++i)
        FUZZ_CHECK(g_logged[i] == QString::fromLatin1(want.logged[i].data(), (int)want.logged[i].size()),
                   "address line %zu logged as [%s], model [%s]", i, g_logged[i].toUtf8().constData(),
                   Show(want.logged[i]).c_str());
    if (!want.scanned) {
        FUZZ_CHECK(g_commands.empty(), "a name that cannot be scanned for ran %zu commands", g_commands.size());
        return 0;
    }
    FUZZ_CHECK(g_commands.size() == 2 && g_commands[1] == kRemoveCommand, "%zu commands, last [%s]",
               g_commands.size(), g_commands.empty() ? "" : Show(g_commands.back()).c_str());
    // The name reaches iwlist between double quotes with nothing the shell
    // would act on: only \" \\ \$ \` escapes, no bare quote or line feed.
    const std::string &cmd = g_commands[0];
    const std::string head = "iwlist ra0 scanning essid \"", tail = "\" > /tmp/scan_result.txt";
    FUZZ_CHECK(cmd.size() >= head.size() + tail.size() && cmd.compare(0, head.size(), head) == 0 &&
                   cmd.compare(cmd.size() - tail.size(), tail.size(), tail) == 0,
               "scan command [%s]", Show(cmd).c_str());
    std::string quoted = cmd.substr(head.size(), cmd.size() - head.size() - tail.size()), unquoted;
    for (size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size() && strchr("\"\\$`", quoted[i + 1]))
            c = quoted[++i];
        else
            FUZZ_CHECK(!strchr("\"\\$`", c), "bare %c in the scan command [%s]", c, Show(cmd).c_str());
        unquoted += c;
    }
    FUZZ_CHECK(unquoted == name, "scan command carries [%s] for the name [%s]", Show(unquoted).c_str(),
               Show(name).c_str());
    return 0;
}
