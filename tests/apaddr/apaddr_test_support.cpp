#include "apaddr_test_support.h"

#include "apaddr/shell_command.h"

#include <QString>
#include <QtGlobal>

namespace {

std::vector<std::string> g_debugLines;
QtMessageHandler g_previousHandler;

void CollectMessage(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    g_debugLines.push_back(msg.toStdString());
}

std::vector<std::string> g_commands;
const std::string *g_scanOutput;
ShellRunner g_previousRunner;

int RecordCommand(const char *command)
{
    g_commands.push_back(command);
    if (g_scanOutput && std::string(command).rfind("iwlist ", 0) == 0)
        WriteFile("/tmp/scan_result.txt", *g_scanOutput);
    return 0;
}

} // namespace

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
