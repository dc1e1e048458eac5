// What the apaddr tests share: captured qDebug lines, a shell runner that
// records commands instead of running them, and the file helpers of every test.
#pragma once

#include "tests/support/test_files.h"

#include <string>
#include <vector>

// Collects every qDebug message (without the line end the default output
// adds) while it lives.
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

using plx_test::FileExists;
using plx_test::ReadFile;
using plx_test::WriteFile;
