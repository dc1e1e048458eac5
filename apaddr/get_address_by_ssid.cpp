#include "apaddr/GetWiFiAPMacAddress.h"
#include "apaddr/apaddr_paths.h"
#include "apaddr/latin1_log.h"
#include "apaddr/scan_address.h"
#include "apaddr/shell_command.h"
#include "apaddr/shell_quote.h"
#include "common/extract_data.h"

#include <QByteArray>
#include <QtGlobal>

#include <stdio.h>
#include <string.h>

namespace {

// Builds the scan command and the ESSID pattern for name. A name that
// cannot be passed whole (too long for either buffer, or holding a zero
// byte the shell cannot carry) is reported and not scanned for: scanning
// for a cut name could store the address of another network.
bool PrepareScan(const QByteArray &name, char (&command)[COMMAND_SIZE], char (&pattern)[PATTERN_SIZE])
{
    if (memchr(name.constData(), '\0', (size_t)name.size())) {
        puts("[-] ssid holds a zero byte, not scanned.");
        return false;
    }
    char quoted[COMMAND_SIZE];
    bool fits = EscapeForDoubleQuotes(name.constData(), quoted, sizeof quoted);
    if (fits) {
        int n = snprintf(command, sizeof command, SCAN_COMMAND_FORMAT, quoted);
        fits = n >= 0 && (size_t)n < sizeof command;
    }
    if (fits) {
        int n = snprintf(pattern, sizeof pattern, ESSID_PATTERN_FORMAT, name.constData());
        fits = n >= 0 && (size_t)n < sizeof pattern;
    }
    if (!fits)
        printf("[-] ssid of %d bytes too long, not scanned.\n", (int)name.size());
    return fits;
}

// Whether every character of name has its Latin-1 byte; toLatin1 would
// turn any other into '?', and the scan would look for another network.
bool FitsLatin1(const QString &name)
{
    for (int i = 0; i < name.size(); ++i)
        if (name.at(i).unicode() > LATIN1_LAST) {
            puts("[-] ssid holds characters beyond Latin-1, not scanned.");
            return false;
        }
    return true;
}

} // namespace

void GetWiFiAPMacAddress::extract_data(char *src, char *dst, int type) { ::extract_data(src, dst, type); }

QString GetWiFiAPMacAddress::GetAddressBySsid(QString ssid)
{
    QByteArray name = ssid.toLatin1();
    char command[COMMAND_SIZE] = {0};
    char pattern[PATTERN_SIZE] = {0};
    if (!FitsLatin1(ssid) || !PrepareScan(name, command, pattern)) {
        printf("ssid found = %d\n", 0);
        fflush(stdout);
        return QString(QLatin1String(""));
    }
    RunShellCommand(command);

    FILE *scan = fopen(SCAN_RESULT_FILE, "r");
    if (!scan) {
        puts("[-] open /tmp/scan_result.txt failed.");
        fflush(stdout);
        return QString();
    }

    char line[LINE_SIZE];
    // A matching ESSID line before any address line finds no address.
    char address[ADDRESS_SIZE] = {0};
    bool found = false;
    while (fgets(line, sizeof line, scan)) {
        if (strstr(line, ADDRESS_TAG)) {
            bool continues = false;
            if (!strchr(line, '\n')) {
                int next = getc(scan);
                continues = next != EOF;
                if (continues)
                    ungetc(next, scan);
            }
            AddressFromLine(line, continues, address, sizeof address);
            qDebug("Veltor >>> Address=%s\n", LogArg(QByteArray(address)).constData());
        }
        if (strstr(line, pattern)) {
            found = true;
            break;
        }
    }
    fclose(scan);

    RunShellCommand(REMOVE_RESULT_COMMAND);
    printf("ssid found = %d\n", found ? 1 : 0);
    fflush(stdout);
    if (!found)
        address[0] = '\0';
    return QString::fromLatin1(address);
}
