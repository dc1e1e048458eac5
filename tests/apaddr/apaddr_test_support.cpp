/*
 * Keeps each helper's state in file-scope globals: DebugCapture installs CollectMessage as the Qt
 * message handler and RecordedShell installs RecordCommand as the shell runner, each clearing its
 * shared vector when built and putting back what it replaced when destroyed, so only one of each
 * should live at a time. The settings readers copy the bytes to a file of their own, read it with
 * a QSettings that ends in an inner scope, and delete the file afterwards.
 */
#include "apaddr_test_support.h"

#include "apaddr/shell_command.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <unistd.h>

namespace {

std::vector<std::string> g_debugLines;
QtMessageHandler g_previousHandler;

void CollectMessage(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_debugLines.push_back(msg.toLatin1().toStdString());
}

std::vector<std::string> g_commands;
const std::string *g_scanOutput;
ShellRunner g_previousRunner;

int RecordCommand(const char *command)
{
    g_commands.push_back(command);
    // A command starting with "iwlist " finds the given scan output in the scan file as if the
    // scan had run; every command returns 0.
    if (g_scanOutput && std::string(command).rfind("iwlist ", 0) == 0)
        WriteFile("/tmp/scan_result.txt", *g_scanOutput);
    return 0;
}

// QSettings keeps what it read of a file and reads it again only when its
// size or time stamp changed, which a file replaced within the same
// millisecond may not show: each read goes to a file of its own.
std::string FreshCopy(const std::string &bytes)
{
    static int s_copies;
    // The process id and a running count keep the names apart across test processes and across
    // reads.
    std::string path = "/tmp/apaddr-test-readback-" + std::to_string(getpid()) + "-" +
                       std::to_string(++s_copies) + ".conf";
    WriteFile(path, bytes);
    return path;
}

std::string Shown(const QVariant &value)
{
    if (value.type() == QVariant::StringList)
        return "[" + value.toStringList().join('|').toStdString() + "]";
    return value.toString().toStdString();
}

} // namespace

std::map<std::string, std::string> SettingsAsRead(const std::string &bytes)
{
    std::string path = FreshCopy(bytes);
    std::map<std::string, std::string> all;
    {
        QSettings settings(QString::fromStdString(path), QSettings::NativeFormat);
        for (const QString &key : settings.allKeys())
            all[key.toStdString()] = Shown(settings.value(key));
    }
    unlink(path.c_str());
    return all;
}

std::string SettingAsRead(const std::string &bytes, const char *key)
{
    std::string path = FreshCopy(bytes);
    std::string shown = "<absent>";
    {
        QSettings settings(QString::fromStdString(path), QSettings::NativeFormat);
        QVariant value = settings.value(key);
        if (value.isValid())
            shown = Shown(value);
    }
    unlink(path.c_str());
    return shown;
}

DebugCapture::DebugCapture()
{
    g_debugLines.clear();
    g_previousHandler = qInstallMessageHandler(CollectMessage);
}

DebugCapture::~DebugCapture() { qInstallMessageHandler(g_previousHandler); }

const std::vector<std::string> &DebugCapture::Lines() const { return g_debugLines; }

RecordedShell::RecordedShell(const std::string *scanOutput)
{
    g_commands.clear();
    g_scanOutput = scanOutput;
    g_previousRunner = SetShellRunner(RecordCommand);
}

RecordedShell::~RecordedShell() { SetShellRunner(g_previousRunner); }

const std::vector<std::string> &RecordedShell::Commands() const { return g_commands; }

std::string SettingsWithAddressAt(size_t valueAt, const std::string &value)
{
    const std::string head = "[WiFi_Config]\nssid=Home\n;";
    const std::string key = "\nap_MacAddress=";
    // Head (25 bytes) and key (15) take 40: valueAt 4090 gives 4050 dashes, and the value starts
    // at byte 4090.
    return head + std::string(valueAt - head.size() - key.size(), '-') + key + value + "\nother=1\n";
}
