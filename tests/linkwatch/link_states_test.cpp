// The watcher's states, one pass at a time, against a model device: a
// kernel log, a connection type and a reconnect script whose results the
// case chooses. The model answers only the exact command texts.
#include "linkwatch/linkwatch_core.h"
#include "tests/support/memory_stream.h"

#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// Each report holds both its LINK word and "timestamp" on one line, so LogHas accepts it; a line
// such as "wlan0: LINK DOWN" without "timestamp" is not taken as a report.
const std::string kDownReport = "[  812.402] wlan0: LINK DOWN, timestamp 812402";
const std::string kUpReport = "[  815.117] wlan0: LINK UP, timestamp 815117";
// These are the exact notices the watcher must write to its error stream; the byte-count test
// checks them at 30 and 28 bytes.
const std::string kDown = "Veltor >>> get wifi link down\n";
const std::string kUp = "Veltor >>> get wifi link up\n";

// For example, Result(256) gives "shell script return result: 256\n", the line expected after each
// reconnect run.
std::string Result(int status)
{
    return "shell script return result: " + std::to_string(status) + "\n";
}

// The model sits behind LinkWatchEnv: Run answers commands, SleepUsec records pauses, and both log
// a short name into calls. It cannot be copied because env.pCtx holds this object's address, which
// a copy would not update.
class ModelDevice {
public:
    bool wifi = true;
    std::vector<std::string> kernelLog;
    // An empty queue answers 0, so a reconnect with nothing queued counts as success.
    std::deque<int> reconnectStatus; // raw statuses; 0 once used up
    std::string calls;               // what ran, in short: "wifi? down? clear"
    unsigned long long pausedUsec = 0;
    LinkWatchEnv env;

    ModelDevice()
    {
        env.pfnRunCommand = Run;
        env.pfnSleepUsec = SleepUsec;
        env.pErr = err_.file();
        env.pCtx = this;
    }
    ModelDevice(const ModelDevice &) = delete;
    ModelDevice &operator=(const ModelDevice &) = delete;

    // What was written to standard error since the last call.
    std::string NewErr()
    {
        return err_.New();
    }

private:
    // Names are joined by single spaces, so calls reads like "wifi? down? pause" and can be
    // compared whole against Step::calls.
    void Note(const char *what)
    {
        if (!calls.empty())
            calls += ' ';
        calls += what;
    }
    // A line matches only if it holds both the words and "timestamp", the same as the two chained
    // greps in the real command.
    bool LogHas(const char *words)
    {
        for (const std::string &line : kernelLog)
            if (line.find(words) != std::string::npos && line.find("timestamp") != std::string::npos)
                return true;
        return false;
    }
    // Statuses are shaped like system() results: 0 when the grep matches and 256 (exit code 1 in
    // the high byte) when it does not. Any other command text fails the test and returns -1.
    static int Run(const char *command, void *ctx)
    {
        ModelDevice *d = static_cast<ModelDevice *>(ctx);
        const std::string c = command;
        // Clearing empties the model log, so a report is seen by at most the checks made before
        // the next clear.
        if (c == "dmesg -c > /dev/null 2>&1") {
            d->Note("clear");
            d->kernelLog.clear();
            return 0;
        }
        if (c == "cat /mnt/zncfg/cur/rv27.conf | grep \"connection_Type=WiFi\" > /dev/null 2>&1") {
            d->Note("wifi?");
            return d->wifi ? 0 : 256;
        }
        if (c == "dmesg | grep \"LINK DOWN\" | grep \"timestamp\" > /dev/null 2>&1") {
            d->Note("down?");
            return d->LogHas("LINK DOWN") ? 0 : 256;
        }
        if (c == "dmesg | grep \"LINK UP\" | grep \"timestamp\" > /dev/null 2>&1") {
            d->Note("up?");
            return d->LogHas("LINK UP") ? 0 : 256;
        }
        // Each reconnect run takes the next queued status, so {256, 0} means one failure and then
        // success.
        if (c == "/mnt/wifi_reconnect") {
            d->Note("reconnect");
            int status = 0;
            if (!d->reconnectStatus.empty()) {
                status = d->reconnectStatus.front();
                d->reconnectStatus.pop_front();
            }
            return status;
        }
        ADD_FAILURE() << "unexpected command: " << c;
        return -1;
    }
    // Any pause other than half a second fails the test; the total goes into pausedUsec for the
    // pace test.
    static void SleepUsec(unsigned usec, void *ctx)
    {
        EXPECT_EQ(500000u, usec);
        ModelDevice *d = static_cast<ModelDevice *>(ctx);
        d->Note("pause");
        d->pausedUsec += usec;
    }

    MemoryStream err_;
};

// kKeep leaves the Wi-Fi setting as the previous pass had it.
enum WifiChange { kKeep, kWifiOn, kWifiOff };

// One pass: what the device does before it, then what the pass must do.
struct Step {
    // These lines are appended to the log just before the pass, so a line added earlier stays
    // until a clear removes it.
    std::vector<std::string> newLogLines;
    // This list replaces the queue, so any status left over from the previous pass is dropped.
    std::vector<int> reconnectStatus;
    WifiChange wifi;
    // This is the exact sequence of commands and pauses the pass must make, in order.
    const char *calls;
    // This is the text the pass must write to the error stream, and nothing else.
    std::string err;
    bool linkUpAfter;
};

struct StateCase {
    const char *name;
    bool wifi;
    std::vector<Step> steps;
};

// Trace of three_failures: in the second pass, statuses 256, 512 and 256 fail and the watcher
// stops after three runs with the link down, leaving the 0 unused. The next pass's empty list
// discards it, and the fifth pass's reconnect finds an empty queue and gets 0.
const StateCase kStateCases[] = {
    {"not_wifi_clears_the_log_every_half_second",
     false,
     {{{kDownReport}, {}, kKeep, "wifi? clear pause", "", true},
      {{kDownReport, kUpReport}, {}, kKeep, "wifi? clear pause", "", true},
      {{}, {}, kKeep, "wifi? clear pause", "", true}}},
    {"wifi_with_link_up_pauses_after_each_check",
     true,
     {{{}, {}, kKeep, "wifi? down? pause", "", true},
      {{"wlan0: LINK DOWN"}, {}, kKeep, "wifi? down? pause", "", true},
      {{kUpReport}, {}, kKeep, "wifi? down? pause", "", true}}},
    {"report_left_from_before_wifi_is_not_acted_on",
     false,
     {{{kDownReport}, {}, kKeep, "wifi? clear pause", "", true},
      {{}, {}, kWifiOn, "wifi? down? pause", "", true}}},
    {"down_then_up_reconnect_fails_once",
     true,
     {{{kDownReport}, {}, kKeep, "wifi? down? clear", kDown, false},
      {{}, {}, kKeep, "up? pause", "", false},
      {{kUpReport}, {256, 0}, kKeep, "up? clear reconnect reconnect pause pause", kUp + Result(256) + Result(0), true},
      {{}, {}, kKeep, "wifi? down? pause", "", true}}},
    {"down_then_up_reconnect_succeeds_at_once",
     true,
     {{{kDownReport}, {}, kKeep, "wifi? down? clear", kDown, false},
      {{kUpReport}, {0}, kKeep, "up? clear reconnect pause pause", kUp + Result(0), true},
      {{kDownReport}, {}, kKeep, "wifi? down? clear", kDown, false}}},
    {"three_failures_wait_for_a_new_up_report",
     true,
     {{{kDownReport}, {}, kKeep, "wifi? down? clear", kDown, false},
      {{kUpReport}, {256, 512, 256, 0}, kKeep, "up? clear reconnect reconnect reconnect pause pause",
       kUp + Result(256) + Result(512) + Result(256), false},
      {{}, {}, kKeep, "up? pause", "", false},
      {{}, {}, kKeep, "up? pause", "", false},
      {{kUpReport}, {}, kKeep, "up? clear reconnect pause pause", kUp + Result(0), true}}},
    {"script_that_cannot_run_counts_as_failed",
     true,
     {{{kDownReport}, {}, kKeep, "wifi? down? clear", kDown, false},
      {{kUpReport}, {-1, 0}, kKeep, "up? clear reconnect reconnect pause pause", kUp + Result(-1) + Result(0), true}}},
    {"up_report_seen_with_the_down_report_is_cleared_with_it",
     true,
     {{{kDownReport, kUpReport}, {}, kKeep, "wifi? down? clear", kDown, false},
      {{}, {}, kKeep, "up? pause", "", false},
      {{kUpReport}, {0}, kKeep, "up? clear reconnect pause pause", kUp + Result(0), true}}},
    {"up_report_during_the_half_second_pause_is_cleared_with_the_down_report",
     true,
     {{{}, {}, kKeep, "wifi? down? pause", "", true},
      {{kDownReport, kUpReport}, {}, kKeep, "wifi? down? clear", kDown, false},
      {{}, {}, kKeep, "up? pause", "", false},
      {{kUpReport}, {0}, kKeep, "up? clear reconnect pause pause", kUp + Result(0), true}}},
    {"waiting_looks_at_neither_wifi_nor_new_down_reports",
     true,
     {{{kDownReport}, {}, kKeep, "wifi? down? clear", kDown, false},
      {{kDownReport}, {}, kWifiOff, "up? pause", "", false},
      {{kUpReport}, {0}, kKeep, "up? clear reconnect pause pause", kUp + Result(0), true},
      {{}, {}, kKeep, "wifi? clear pause", "", true}}},
};

class StateTable : public testing::TestWithParam<StateCase> {};

TEST_P(StateTable, PassByPass)
{
    const StateCase &c = GetParam();
    ModelDevice device;
    device.wifi = c.wifi;
    // The log starts with both reports; Start must clear them so that no pass acts on them, which
    // the three checks below confirm.
    device.kernelLog = {kDownReport, kUpReport}; // from before the start
    LinkWatch watch;

    linkwatch_Start(&watch, &device.env);
    EXPECT_EQ("clear", device.calls);
    EXPECT_TRUE(device.kernelLog.empty());
    EXPECT_TRUE(watch.bLinkUp);

    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step &step = c.steps[i];
        device.kernelLog.insert(device.kernelLog.end(), step.newLogLines.begin(), step.newLogLines.end());
        device.reconnectStatus.assign(step.reconnectStatus.begin(), step.reconnectStatus.end());
        if (step.wifi != kKeep)
            device.wifi = step.wifi == kWifiOn;
        // Calls are reset so each pass is compared on its own; NewErr likewise returns only what
        // this pass wrote.
        device.calls.clear();

        linkwatch_Pass(&watch, &device.env);

        EXPECT_EQ(step.calls, device.calls) << "pass " << i;
        EXPECT_EQ(step.err, device.NewErr()) << "pass " << i;
        EXPECT_EQ(step.linkUpAfter, watch.bLinkUp) << "pass " << i;
    }
}

// Each instance is named after its case, so a failure names the scenario.
INSTANTIATE_TEST_SUITE_P(Link, StateTable, testing::ValuesIn(kStateCases),
                         [](const testing::TestParamInfo<StateCase> &info) { return std::string(info.param.name); });

// Searching again from at + 1 counts every occurrence, overlapping ones included; "down?" over 20
// quiet passes gives 20.
int Count(const std::string &calls, const std::string &call)
{
    int n = 0;
    for (size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1))
        ++n;
    return n;
}

// On Wi-Fi with the link up the watcher runs for as long as the box is on:
// its checks must leave the core to the rest of the box, about two a second.
TEST(LinkPace, OnWifiWithTheLinkUpChecksRunTwiceASecond)
{
    ModelDevice device;
    LinkWatch watch;
    linkwatch_Start(&watch, &device.env);
    // The clear from Start is dropped so the expected string begins with the first pass.
    device.calls.clear();

    const int passes = 20;
    for (int i = 0; i < passes; ++i)
        linkwatch_Pass(&watch, &device.env);

    std::string pass = "wifi? down? pause";
    std::string expected = pass;
    for (int i = 1; i < passes; ++i)
        expected += " " + pass;
    EXPECT_EQ(expected, device.calls) << "each check that finds nothing is followed by one pause";
    EXPECT_EQ(passes, Count(device.calls, "down?"));
    // 20 passes times 500000 gives 10,000,000 microseconds, one pause per pass.
    EXPECT_EQ(passes * 500000ull, device.pausedUsec) << "two checks a second";
    EXPECT_TRUE(watch.bLinkUp);
}

TEST(LinkNotices, ExactByteCounts)
{
    ModelDevice device;
    LinkWatch watch;
    linkwatch_Start(&watch, &device.env);

    // Start has already cleared the log, so this single report is the only one the pass can see.
    device.kernelLog = {kDownReport};
    linkwatch_Pass(&watch, &device.env);
    std::string down = device.NewErr();
    EXPECT_EQ(30u, down.size());
    // The length-taking constructor pins the exact 30 bytes, including the trailing newline.
    EXPECT_EQ(std::string("Veltor >>> get wifi link down\n", 30), down);

    device.kernelLog = {kUpReport};
    // The first reconnect succeeds, so exactly one result line follows the 28-byte notice.
    device.reconnectStatus = {0};
    linkwatch_Pass(&watch, &device.env);
    std::string up = device.NewErr();
    ASSERT_GE(up.size(), 28u);
    EXPECT_EQ(std::string("Veltor >>> get wifi link up\n", 28), up.substr(0, 28));
    EXPECT_EQ("shell script return result: 0\n", up.substr(28));
}

} // namespace
