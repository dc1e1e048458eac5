// The network name's quoting for the scan command, against the shell
// itself. For any name and any buffer size: the name is refused (the buffer
// left empty) only when its escaped form does not fit, and what fits, put
// between double quotes in sh -c 'printf %s "..."', prints exactly the
// name. The buffer is a heap block of exactly its size, so a byte written
// past it stops the run.
//
// With bit 0 of the flag byte the name also goes through the scan itself:
// its scan command runs through the real shell with iwlist standing in as a
// shell function that writes its essid argument where the scan output goes,
// and that must be the name's bytes (names the scan refuses run nothing).
// Runs only inside scripts/sandbox: the scan output has a fixed path.
//
// Input: buffer size byte, flag byte, then the name.
#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"
#include "apaddr/shell_command.h"
#include "apaddr/shell_quote.h"

#include "fuzz_check.h"

#include <QString>
#include <QtGlobal>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Small buffers, the sizes around the scan's own, or the scan's own.
size_t BufferSize(uint8_t b)
{
    if (b < 64)
        return b;
    if (b < 128)
        return COMMAND_SIZE - 3 + b % 7;
    return COMMAND_SIZE;
}

std::string Show(const std::string &s) { return FuzzShow(s, 300); }

// Runs script with sh -c and returns what it printed; the exit status must
// be 0.
std::string Shell(const std::string &script)
{
    int out[2];
    FUZZ_CHECK(pipe(out) == 0, "no pipe");
    pid_t pid = fork();
    FUZZ_CHECK(pid >= 0, "no fork");
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl("/bin/sh", "sh", "-c", script.c_str(), (char *)nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, (size_t)n);
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "sh -c [%s] ended with status %#x", Show(script).c_str(),
               status);
    return text;
}

std::vector<std::string> g_commands;

// The scan's shell: iwlist is a function that prints its fourth argument
// (the essid) into the redirection the command names.
int ShellWithFakeIwlist(const char *command)
{
    g_commands.push_back(command);
    Shell(std::string("iwlist() { printf %s \"$4\"; }; ") + command);
    return 0;
}

void CheckQuoting(const std::string &name, size_t size)
{
    // The name as a C string: the quoting sees it up to its first zero.
    const std::string text = name.substr(0, name.find('\0'));
    size_t escaped = text.size();
    for (char c : text)
        escaped += strchr("\"\\$`", c) != nullptr;
    const bool fits = size > 0 && escaped < size;

    std::unique_ptr<char[]> out(new char[size > 0 ? size : 1]);
    memset(out.get(), '#', size > 0 ? size : 1);
    bool got = EscapeForDoubleQuotes(text.c_str(), out.get(), size);
    FUZZ_CHECK(got == fits, "name of %zu bytes (%zu escaped) into %zu bytes: %s", text.size(), escaped, size,
               got ? "taken" : "refused");
    if (!got) {
        FUZZ_CHECK(size == 0 || out[0] == '\0', "a refused name leaves the buffer empty");
        return;
    }
    size_t len = strnlen(out.get(), size);
    FUZZ_CHECK(len < size, "the quoted name has no zero in its %zu bytes", size);
    std::string printed = Shell("printf %s \"" + std::string(out.get(), len) + "\"");
    FUZZ_CHECK(printed == text, "the shell printed [%s] for the name [%s], quoted [%s]", Show(printed).c_str(),
               Show(text).c_str(), Show(std::string(out.get(), len)).c_str());
}

void CheckScanCommand(const std::string &name)
{
    g_commands.clear();
    remove(SCAN_RESULT_FILE);
    QString ssid = QString::fromLatin1(name.data(), (int)name.size());
    GetWiFiAPMacAddress().GetAddressBySsid(ssid);
    const bool scanned = name.find('\0') == std::string::npos &&
                         name.size() + sizeof ESSID_PATTERN_FORMAT - 3 < PATTERN_SIZE;
    if (!scanned) {
        FUZZ_CHECK(g_commands.empty(), "a name of %zu bytes the scan cannot take ran %zu commands", name.size(),
                   g_commands.size());
        return;
    }
    FUZZ_CHECK(!g_commands.empty(), "a name of %zu bytes was not scanned for", name.size());
    FILE *f = fopen(SCAN_RESULT_FILE, "rb");
    FUZZ_CHECK(f != nullptr, "the scan command [%s] wrote no scan output", Show(g_commands[0]).c_str());
    std::string essid;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        essid.append(buf, n);
    fclose(f);
    FUZZ_CHECK(essid == name, "iwlist got the essid [%s] for the name [%s] from [%s]", Show(essid).c_str(),
               Show(name).c_str(), Show(g_commands[0]).c_str());
}

void Quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzRequireSandbox("scan quote");
    SetShellRunner(ShellWithFakeIwlist);
    qInstallMessageHandler(Quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t sizeByte = 0, flags = 0;
    in.Byte(&sizeByte);
    in.Byte(&flags);
    size_t len;
    const uint8_t *bytes = in.Rest(&len);
    std::string name((const char *)bytes, len);

    CheckQuoting(name, BufferSize(sizeByte));
    if (flags & 1)
        CheckScanCommand(name);
    return 0;
}
