// The command mailbox as the feeder answers it, on a block in process memory.
// A running decoder is this test process itself (it exists); a decoder that
// is down is iPid 0, or a negative iPid, which must never be probed since it
// would name a process group.
#include "tsfeed/decoder_probe.h"
#include "tsfeed/plugin_command.h"
#include "tsfeed/tsfeed_globals.h"

#include <gtest/gtest.h>

#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <regex>
#include <string>

namespace {

// How a case sets iPid before the call: RUNNING puts this process's own pid there, NEGATIVE_PID
// puts -1 and DOWN puts 0.
enum Decoder { DOWN, RUNNING, NEGATIVE_PID };
// NO_LOG expects nothing on stdout; LOG_A and LOG_B expect one line, differing only in the letter
// after "NotSupport command".
enum Log { NO_LOG, LOG_A, LOG_B };
// A sentinel no row expects as a result or status; a field holding it means the word keeps the
// value set before the call, 424242 for iResult and -7 for iStatus and iStatusKind.
constexpr int kUnchanged = INT_MIN + 1; // marks "this word must keep its value"

// One row of the table: the inputs written into the block come first, then what the block and the
// return value must look like after one ExecPluginCommand call.
struct CommandCase {
    const char *name;
    int code;
    Decoder decoder;
    int param;
    uint32_t magic;
    int state; // iCmdState before the call
    // Expected:
    int returns;
    int result; // kUnchanged: not answered
    int status; // kUnchanged, or the status raised (kind 3)
    int slot;   // -1, or the setting slot that takes param
    Log log;
};

// Short aliases keep each row of the table on one line in aligned columns.
constexpr uint32_t M = PLUGIN_INFO_MAGIC;
constexpr int P = CMD_STATE_POSTED;
constexpr int U = kUnchanged;
constexpr int NS = PLUGIN_ERR_NOT_SUPPORTED;

// Setting slot i holds 1000 + i before each case, so a get shows which slot
// it read and a set shows which slot it wrote.
const CommandCase kCases[] = {
    // name                      code     decoder  param magic state ret result status slot log
    {"StopAnswersThenStops",        1,    DOWN,     0, M, P, 1,  0,    U, -1, NO_LOG},
    {"StopWhileDecoderRuns",        1,    RUNNING,  0, M, P, 1,  0,    U, -1, NO_LOG},
    {"StreamResetRaises800",        0,    RUNNING,  0, M, P, 0,  0,  800, -1, NO_LOG},
    {"Accepted102",               102,    DOWN,     0, M, P, 0,  0,    U, -1, NO_LOG},
    {"Accepted107",               107,    RUNNING,  0, M, P, 0,  0,    U, -1, NO_LOG},
    {"QuietRefusal2",               2,    DOWN,     0, M, P, 0, NS,    U, -1, NO_LOG},
    {"QuietRefusal3",               3,    DOWN,     0, M, P, 0, NS,    U, -1, NO_LOG},
    {"QuietRefusal117",           117,    DOWN,     0, M, P, 0, NS,    U, -1, NO_LOG},
    {"QuietRefusal118",           118,    DOWN,     0, M, P, 0, NS,    U, -1, NO_LOG},
    {"QuietRefusal122",           122,    DOWN,     0, M, P, 0, NS,    U, -1, NO_LOG},
    {"QuietRefusal123",           123,    RUNNING,  0, M, P, 0, NS,    U, -1, NO_LOG},
    {"RefusalA4",                   4,    DOWN,     0, M, P, 0, NS,    U, -1, LOG_A},
    {"RefusalA101",               101,    DOWN,     0, M, P, 0, NS,    U, -1, LOG_A},
    {"RefusalA103",               103,    RUNNING,  0, M, P, 0, NS,    U, -1, LOG_A},
    {"RefusalA116",               116,    DOWN,     0, M, P, 0, NS,    U, -1, LOG_A},
    {"RefusalA119",               119,    DOWN,     0, M, P, 0, NS,    U, -1, LOG_A},
    {"RefusalBMinus1",             -1,    DOWN,     0, M, P, 0, NS,    U, -1, LOG_B},
    {"RefusalBIntMin",        INT_MIN,    DOWN,     0, M, P, 0, NS,    U, -1, LOG_B},
    {"RefusalB245",               245,    RUNNING,  0, M, P, 0, NS,    U, -1, LOG_B},
    {"RefusalBIntMax",        INT_MAX,    DOWN,     0, M, P, 0, NS,    U, -1, LOG_B},
    {"Set200Slot0",               200,    DOWN,    77, M, P, 0,  0,    U,  0, NO_LOG},
    {"Set202Slot1",               202,    DOWN,    77, M, P, 0,  0,    U,  1, NO_LOG},
    {"Set204Slot2",               204,    DOWN,    77, M, P, 0,  0,    U,  2, NO_LOG},
    {"Set232Slot3",               232,    DOWN,    77, M, P, 0,  0,    U,  3, NO_LOG},
    {"Set233Slot4",               233,    DOWN,    -5, M, P, 0,  0,    U,  4, NO_LOG},
    {"Set234CrossesToSlot6",      234,    DOWN,     7, M, P, 0,  0,    U,  6, NO_LOG},
    {"Set235CrossesToSlot5",      235,    DOWN,     7, M, P, 0,  0,    U,  5, NO_LOG},
    {"Get201Slot0",               201,    DOWN,     0, M, P, 0, 1000,  U, -1, NO_LOG},
    {"Get203Slot1",               203,    DOWN,     0, M, P, 0, 1001,  U, -1, NO_LOG},
    {"Get205Slot2",               205,    DOWN,     0, M, P, 0, 1002,  U, -1, NO_LOG},
    {"Get236Slot3",               236,    DOWN,     0, M, P, 0, 1003,  U, -1, NO_LOG},
    {"Get237Slot4",               237,    DOWN,     0, M, P, 0, 1004,  U, -1, NO_LOG},
    {"Get238CrossesToSlot6",      238,    DOWN,     0, M, P, 0, 1006,  U, -1, NO_LOG},
    {"Get239CrossesToSlot5",      239,    DOWN,     0, M, P, 0, 1005,  U, -1, NO_LOG},
    {"DecoderRange124Down",       124,    DOWN,     0, M, P, 0,  1,    U, -1, NO_LOG},
    {"DecoderRange199Down",       199,    DOWN,     0, M, P, 0,  1,    U, -1, NO_LOG},
    {"DecoderRange206Down",       206,    DOWN,     0, M, P, 0,  1,    U, -1, NO_LOG},
    {"DecoderRange231Down",       231,    DOWN,     0, M, P, 0,  1,    U, -1, NO_LOG},
    {"DecoderRange240Down",       240,    DOWN,     0, M, P, 0,  1,    U, -1, NO_LOG},
    {"DecoderRange244Down",       244,    NEGATIVE_PID, 0, M, P, 0, 1, U, -1, NO_LOG},
    {"Set200NegativePidIsDown",   200,    NEGATIVE_PID, 9, M, P, 0, 0, U,  0, NO_LOG},
    {"Set200WhileRunningStays",   200,    RUNNING, 77, M, P, 0,  U,    U, -1, NO_LOG},
    {"Get201WhileRunningStays",   201,    RUNNING,  0, M, P, 0,  U,    U, -1, NO_LOG},
    {"Range124WhileRunningStays", 124,    RUNNING,  0, M, P, 0,  U,    U, -1, NO_LOG},
    {"Range244WhileRunningStays", 244,    RUNNING,  0, M, P, 0,  U,    U, -1, NO_LOG},
    {"NoMagicStopNotAnswered",      1,    DOWN,     0, 0, P, 0,  U,    U, -1, NO_LOG},
    {"NoMagicResetNotAnswered",     0,    DOWN,     0, 0, P, 0,  U,    U, -1, NO_LOG},
    {"WrongMagicNotAnswered",     200,    DOWN,     7, M + 1, P, 0, U, U, -1, NO_LOG},
    {"FreshStateNothingTouched",    1,    DOWN,     0, M, CMD_STATE_FRESH, 0, U, U, -1, NO_LOG},
    {"DoneStateNothingTouched",     1,    DOWN,     0, M, CMD_STATE_DONE, 0, U, U, -1, NO_LOG},
    {"DoneStateNoResetRaised",      0,    DOWN,     0, M, CMD_STATE_DONE, 0, U, U, -1, NO_LOG},
};

// Each case gets its own block with both feeder globals pointing at it, so the call under test
// reads and writes only this fixture member.
class CommandTable : public testing::TestWithParam<CommandCase> {
protected:
    void SetUp() override
    {
        memset(&block_, 0x5a, sizeof block_); // reserved bytes must stay as they are
        // Both pointers are set to the same block, so whichever one the feeder reads, it finds the
        // prepared mailbox.
        g_pInfoTab = &block_;
        g_pch = &block_;
    }
    void TearDown() override
    {
        // block_ ends with the fixture, so the globals are cleared rather than left aimed at it
        // for the tests that follow.
        g_pInfoTab = nullptr;
        g_pch = nullptr;
    }
    PluginInfoTable block_;
};

TEST_P(CommandTable, Answers)
{
    const CommandCase &c = GetParam();
    block_.iMagic = c.magic;
    block_.iCmdState = c.state;
    block_.iCommand = c.code;
    block_.aiParam[0] = c.param;
    // Values no row expects, so an untouched word shows as itself and any write by the feeder is
    // seen.
    block_.iResult = 424242;
    block_.iStatus = -7;
    block_.iStatusKind = -7;
    // A running decoder is this test process, whose pid surely exists; -1 is never probed, since
    // it would name a process group.
    block_.iPid = c.decoder == RUNNING ? (int)getpid() : c.decoder == NEGATIVE_PID ? -1 : 0;
    // Slot i holds 1000 + i: Get203Slot1 expects result 1001, and a wrong slot would show another
    // number.
    for (int i = 0; i < PLUGIN_SETTING_COUNT; ++i)
        block_.aiSetting[i] = 1000 + i;

    // The expected block is a copy of the prepared one with only the row's changes applied, so the
    // memcmp below also catches writes to the reserved 0x5a bytes.
    PluginInfoTable expected;
    memcpy(&expected, &block_, sizeof expected);
    // Answering a command means both a result and the DONE state; for Get237Slot4 that is result
    // 1004.
    if (c.result != kUnchanged) {
        expected.iResult = c.result;
        expected.iCmdState = CMD_STATE_DONE;
    }
    // Only StreamResetRaises800 expects a status: iStatus becomes 800 and iStatusKind becomes
    // PLUGIN_STATUS_KIND.
    if (c.status != kUnchanged) {
        expected.iStatus = c.status;
        expected.iStatusKind = PLUGIN_STATUS_KIND;
    }
    // Set234CrossesToSlot6 expects aiSetting[6] to take param 7, while slot 4 keeps 1004.
    if (c.slot >= 0)
        expected.aiSetting[c.slot] = c.param;

    testing::internal::CaptureStdout();
    int returned = ExecPluginCommand();
    // Flushed before reading the capture, so output still buffered in stdout is not lost from the
    // log check.
    fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();

    EXPECT_EQ(c.returns, returned);
    EXPECT_EQ(expected.iResult, block_.iResult);
    EXPECT_EQ(expected.iCmdState, block_.iCmdState);
    EXPECT_EQ(expected.iStatus, block_.iStatus);
    EXPECT_EQ(expected.iStatusKind, block_.iStatusKind);
    for (int i = 0; i < PLUGIN_SETTING_COUNT; ++i)
        EXPECT_EQ(expected.aiSetting[i], block_.aiSetting[i]) << "slot " << i;
    // The struct is copied byte for byte before the changes, so padding compares equal as well.
    EXPECT_EQ(0, memcmp(&expected, &block_, sizeof expected)) << "no other byte of the block changes";

    if (c.log == NO_LOG) {
        EXPECT_EQ("", log);
    } else {
        // One log line in the library's format, naming the feeder's own file.
        std::string text = std::string("NotSupport command ") + (c.log == LOG_A ? "A" : "B") + ": " +
                           std::to_string(c.code);
        // regex_match must cover the whole capture: the pid in brackets, the feeder's file name
        // with optional spaces before the line number, an HH:MM:SS time, the text and a single
        // newline.
        std::regex line("\\[" + std::to_string(getpid()) +
                        "\\]<plugin_command\\.cpp: *[0-9]+>\\[[0-9]{2}:[0-9]{2}:[0-9]{2}\\] " + text + "\n");
        EXPECT_TRUE(std::regex_match(log, line)) << log;
    }
}

// Test names come from the rows, so every name must be unique and usable as a test name.
INSTANTIATE_TEST_SUITE_P(Mailbox, CommandTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CommandCase> &info) { return info.param.name; });

// A decoder-range command waits while the decoder runs, is looked at again
// on every call, and is answered by the first call that finds it gone.
TEST(CommandMailbox, DecoderRangeCommandIsAnsweredOnceTheDecoderIsGone)
{
    PluginInfoTable block;
    memset(&block, 0, sizeof block);
    // The block is zeroed first, so only the fields set below are non-zero.
    g_pInfoTab = g_pch = &block;
    block.iMagic = PLUGIN_INFO_MAGIC;
    block.iPid = (int)getpid();
    block.aiSetting[0] = 3;
    block.iCommand = 200;
    block.aiParam[0] = 9;
    block.iCmdState = CMD_STATE_POSTED;
    // While iPid is this process, each call returns 0 and leaves the command posted and slot 0 at
    // 3, however often it is looked at.
    for (int turn = 0; turn < 3; ++turn) {
        EXPECT_EQ(0, ExecPluginCommand());
        EXPECT_EQ(CMD_STATE_POSTED, block.iCmdState);
        EXPECT_EQ(3, block.aiSetting[0]);
    }
    // With iPid 0 the decoder is down, so the next call answers: DONE, result 0 and param 9
    // written to slot 0.
    block.iPid = 0;
    EXPECT_EQ(0, ExecPluginCommand());
    EXPECT_EQ(CMD_STATE_DONE, block.iCmdState);
    EXPECT_EQ(0, block.iResult);
    EXPECT_EQ(9, block.aiSetting[0]);
    // Answered once: a further call finds nothing posted.
    block.iResult = 55;
    EXPECT_EQ(0, ExecPluginCommand());
    EXPECT_EQ(55, block.iResult);
    // The block is a local of this test, so the globals are cleared before it goes out of scope.
    g_pInfoTab = g_pch = nullptr;
}

TEST(CommandMailbox, WithoutABlockNothingIsAnsweredAndTheDecoderCountsAsDown)
{
    // With both pointers null, ExecPluginCommand still returns 0, and decoder_IsPlayerAlive gives
    // 1, which this test reads as the decoder being down.
    g_pInfoTab = g_pch = nullptr;
    EXPECT_EQ(0, ExecPluginCommand());
    EXPECT_EQ(1, decoder_IsPlayerAlive());
}

} // namespace
