// What the fakes in sim/fakes recorded: one "name args" line a call in the
// call log they share.
#ifndef TESTS_SUPPORT_SIM_CALLS_H
#define TESTS_SUPPORT_SIM_CALLS_H

#include "tests/support/test_files.h"

#include <string>
#include <vector>

namespace plx_test {

constexpr const char kCallLog[] = "/tmp/sim-calls.log";

// The recorded calls, one a line, without the blank a call without
// arguments leaves at its end.
inline std::vector<std::string> Calls()
{
    std::vector<std::string> calls;
    for (std::string line : Lines(ReadFile(kCallLog))) {
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        calls.push_back(line);
    }
    return calls;
}

} // namespace plx_test

#endif
