// The stand-in decoder's half of the mailbox: while it is the decoder the
// block records, it answers the decoder-range commands the feeder leaves
// posted, in the feeder's setting slots; everything else it leaves alone.
#include "sim/decoder/decoder_standin.h"

#include <gtest/gtest.h>

#include <string.h>

namespace {

// Pid written into the block as its decoder and passed to the answer as the caller; the leave
// cases change the block's pid to show that a mismatch stops the answer.
constexpr pid_t kSelf = 4242;

struct AnswerCase {
    const char *name;
    int code;
    int param;
    int slot;        // slot the code stores into, or -1
    bool answered;
    // Result checked only when answered; a get returns its slot's starting value 100 + slot, so
    // Get239 expecting 105 means code 239 reads slot 5.
    int result;      // when answered
};

void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.name; }

// A set-up block that records kSelf as its decoder, with known settings.
class Mailbox : public testing::Test {
protected:
    // Zeroing the whole block first lets memcmp compare it byte for byte, padding included;
    // settings of 100 + i tell every slot apart, and a result of -1 shows when an answer writes 0.
    void SetUp() override
    {
        memset(&block_, 0, sizeof block_);
        block_.iMagic = PLUGIN_INFO_MAGIC;
        block_.iPid = kSelf;
        for (int i = 0; i < PLUGIN_SETTING_COUNT; ++i)
            block_.aiSetting[i] = 100 + i;
        block_.iResult = -1;
    }

    // Only the first parameter is filled; the posted state is what marks the command as waiting
    // for an answer.
    void Post(int code, int param)
    {
        block_.iCommand = code;
        block_.aiParam[0] = param;
        block_.iCmdState = CMD_STATE_POSTED;
    }

    PluginInfoTable block_;
};

class DecoderAnswer : public Mailbox, public testing::WithParamInterface<AnswerCase> {};

TEST_P(DecoderAnswer, AnswersItsRangeInTheFeedersSlots)
{
    const AnswerCase &c = GetParam();
    Post(c.code, c.param);
    // Copied after Post, so an unanswered case proves that nothing changed, not even the command
    // state.
    PluginInfoTable before = block_;
    EXPECT_EQ(c.answered ? 1 : 0, DecoderStandIn_Answer(&block_, kSelf));
    if (!c.answered) {
        EXPECT_EQ(0, memcmp(&before, &block_, sizeof block_)) << "nothing written";
        return;
    }
    EXPECT_EQ(CMD_STATE_DONE, block_.iCmdState);
    EXPECT_EQ(c.result, block_.iResult);
    // Only the slot the code stores into takes the parameter (7 here); every other slot must keep
    // 100 + i.
    for (int i = 0; i < PLUGIN_SETTING_COUNT; ++i)
        EXPECT_EQ(i == c.slot ? c.param : 100 + i, block_.aiSetting[i]) << "slot " << i;
}

// Codes 124 through 244 are answered and the neighbours 123 and 245 are not; a code in range
// without a slot, such as 206, is answered with result 0 and stores nothing.
const AnswerCase kAnswerCases[] = {
    {"Set200", 200, 7, 0, true, 0},
    {"Set204", 204, 7, 2, true, 0},
    {"Set232", 232, 7, 3, true, 0},
    {"Set234IntoSlot6", 234, 7, 6, true, 0},
    {"Set235IntoSlot5", 235, 7, 5, true, 0},
    {"Get201", 201, 0, -1, true, 100},
    {"Get203", 203, 0, -1, true, 101},
    {"Get237", 237, 0, -1, true, 104},
    {"Get238FromSlot6", 238, 0, -1, true, 106},
    {"Get239FromSlot5", 239, 0, -1, true, 105},
    {"FirstOfTheRange", 124, 9, -1, true, 0},
    {"LastOfTheRange", 244, 9, -1, true, 0},
    {"Other206", 206, 9, -1, true, 0},
    {"FeedersOwn123", 123, 9, -1, false, 0},
    {"Stop", 1, 0, -1, false, 0},
    {"StreamReset", 0, 0, -1, false, 0},
    {"Above245", 245, 9, -1, false, 0},
    {"Negative", -200, 9, -1, false, 0},
};

// Each test is named after its case, so case names must stay unique and use only letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Codes, DecoderAnswer, testing::ValuesIn(kAnswerCases),
                         [](const testing::TestParamInfo<AnswerCase> &i) { return std::string(i.param.name); });

// Whose turn it is and whose block it is decide before the code does.
struct LeftCase {
    const char *name;
    void (*change)(PluginInfoTable *block);
};

void PrintTo(const LeftCase &c, std::ostream *os) { *os << c.name; }

class DecoderLeaves : public Mailbox, public testing::WithParamInterface<LeftCase> {};

TEST_P(DecoderLeaves, TheMailboxUntouched)
{
    Post(200, 7);
    GetParam().change(&block_);
    PluginInfoTable before = block_;
    EXPECT_EQ(0, DecoderStandIn_Answer(&block_, kSelf));
    EXPECT_EQ(0, memcmp(&before, &block_, sizeof block_));
}

// Each case breaks exactly one condition: the magic, the posted state, or a recorded pid equal to
// the caller.
const LeftCase kLeftCases[] = {
    {"BlockNotSetUp", [](PluginInfoTable *b) { b->iMagic = 0; }},
    {"AlreadyAnswered", [](PluginInfoTable *b) { b->iCmdState = CMD_STATE_DONE; }},
    {"FreshBlock", [](PluginInfoTable *b) { b->iCmdState = CMD_STATE_FRESH; }},
    {"AnotherDecoderRecorded", [](PluginInfoTable *b) { b->iPid = kSelf + 1; }},
    {"NoDecoderRecorded", [](PluginInfoTable *b) { b->iPid = 0; }},
};

INSTANTIATE_TEST_SUITE_P(State, DecoderLeaves, testing::ValuesIn(kLeftCases),
                         [](const testing::TestParamInfo<LeftCase> &i) { return std::string(i.param.name); });

} // namespace
