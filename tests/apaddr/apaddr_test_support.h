// What the apaddr tests share: captured qDebug lines, a shell runner that
// records commands instead of running them, and the file helpers of every test.
#pragma once

#include "tests/support/test_files.h"

#include <map>
#include <string>
#include <vector>

// Collects every qDebug message while it lives, as the Latin-1 bytes the
// tool's log carries (without the line end the default output adds).
class DebugCapture {
public:
    DebugCapture();
    ~DebugCapture();
    const std::vector<std::string> &Lines() const;
};

// Records the commands of the tool while it lives; the scan command writes
// scanOutput to the scan output file unless it is null.
class RecordedShell {
public:
    explicit RecordedShell(const std::string *scanOutput);
    ~RecordedShell();
    const std::vector<std::string> &Commands() const;
};

// What QSettings makes of a settings file's bytes: every key with its value
// (a list shown as [a|b]; text as UTF-8), from a full read of the file.
std::map<std::string, std::string> SettingsAsRead(const std::string &bytes);

// The value of one key as a fresh QSettings reads it (which parses only the
// key's own group), "<absent>" when it has none.
std::string SettingAsRead(const std::string &bytes, const char *key);

// Settings whose ap_MacAddress value starts at byte valueAt of the file (a
// comment line pads it there), followed by another key: to place a value
// at or across a sector or page boundary.
std::string SettingsWithAddressAt(size_t valueAt, const std::string &value);

using plx_test::FileExists;
using plx_test::ReadFile;
using plx_test::WriteFile;
