// The hold counter and the key commands, driven by a scripted key source:
// a table of key sequences -> restore or not, commands run, counter left.
#include "tests/resetwatch/fake_env.h"

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// Held as 64-bit values, so kQuiet (-1) can share one Keys vector with every 32-bit code.
constexpr int64_t kRestore = 0xeb1419f8;
constexpr int64_t kSettings = 0xf10e19f8;
constexpr int64_t kOther = 0x12345678;
constexpr int64_t kQuiet = -1; // a wait that brings no key

// These texts are compared exactly against what the watcher hands to pfnRunCommand.
const std::string kCopy = "cp -rf /mnt/zncfg/def/*.conf /mnt/zncfg/cur/";
const std::string kReboot = "reboot";
const std::string kKillDisplay = "killall -9 display_ascii";
const std::string kMarkSettings = "touch /tmp/jump2setting";
// This is not a command. ScriptedKeys::Close records it, so the device close takes its place in
// the same ordered call list.
const std::string kClose = "<device closed>";

using Keys = std::vector<int64_t>;
using Calls = std::vector<std::string>;

Keys Repeat(const Keys &group, int times)
{
    Keys keys;
    for (int i = 0; i < times; ++i)
        keys.insert(keys.end(), group.begin(), group.end());
    return keys;
}

Keys operator+(Keys a, const Keys &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Calls operator+(Calls a, const Calls &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Calls RepeatCalls(const Calls &group, int times)
{
    Calls calls;
    for (int i = 0; i < times; ++i)
        calls = calls + group;
    return calls;
}

const Calls kSettingsCalls = {kKillDisplay, kMarkSettings};
// "sleep 1" comes from pfnSleepSec, which FakeEnv records in the same list as commands.
const Calls kRestoreCalls = {kClose, kCopy, "sleep 1", kReboot};

// Hands out the scripted keys, then reports its end.
struct ScriptedKeys {
    Keys keys;
    size_t next = 0;
    FakeEnv *fake = nullptr;

    // Past the last key it returns KEY_SOURCE_END, which ends resetwatch_Watch. kQuiet returns
    // KEY_NONE without touching *code. Any other key is truncated to 32 bits and returned as
    // KEY_READ.
    static int NextKey(void *self, uint32_t *code)
    {
        ScriptedKeys *s = static_cast<ScriptedKeys *>(self);
        if (s->next >= s->keys.size())
            return KEY_SOURCE_END;
        int64_t key = s->keys[s->next++];
        if (key == kQuiet)
            return KEY_NONE;
        *code = (uint32_t)key;
        return KEY_READ;
    }
    static void Close(void *self) { static_cast<ScriptedKeys *>(self)->fake->Record(kClose); }

    // The source holds this script as its context, so the script must outlive every use of it.
    KeySource Source() { return KeySource{NextKey, Close, this}; }
};

// Counts non-overlapping occurrences. Given "\n", it counts every printed line.
int CountLines(const std::string &text, const std::string &prefix)
{
    int n = 0;
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        ++n;
        at += prefix.size();
    }
    return n;
}

struct HoldCase {
    const char *name;
    Keys keys;
    bool restored;
    Calls calls;
    int keysPrinted; // codes read before the watch ended
    int holdAfter;   // counter when the keys ran out (no restore)
};

// Examples: 56 restores trigger on the 51st and read no further, so 51 lines print. With 25
// restores, a settings code, then 25 more, the count reaches 50, because settings neither resets
// nor advances it. Restore and settings alternating 51 times print 101 lines and run the settings
// commands 50 times before restoring. In the unknown-codes case, seven runs of 50 are split by six
// other codes, giving 6 * 51 + 50 lines and a count of 50.
const HoldCase kHoldCases[] = {
    {"fifty_restores_then_another_key", Repeat({kRestore}, 50) + Keys{kOther}, false, {}, 51, 0},
    {"fifty_restores_are_not_enough", Repeat({kRestore}, 50), false, {}, 50, 50},
    {"fifty_first_restore_restores_and_reads_no_further", Repeat({kRestore}, 56), true, kRestoreCalls, 51, 0},
    {"quiet_periods_keep_the_count", Repeat({kRestore, kQuiet, kQuiet}, 51), true, kRestoreCalls, 51, 0},
    {"long_quiet_before_the_last_code", Repeat({kRestore}, 50) + Repeat({kQuiet}, 100) + Keys{kRestore}, true,
     kRestoreCalls, 51, 0},
    {"settings_neither_resets_nor_advances", Repeat({kRestore}, 25) + Keys{kSettings} + Repeat({kRestore}, 25), false,
     kSettingsCalls, 51, 50},
    {"settings_between_restores_then_the_51st", Repeat({kRestore}, 25) + Keys{kSettings, kSettings} + Repeat({kRestore}, 26),
     true, kSettingsCalls + kSettingsCalls + kRestoreCalls, 53, 0},
    {"settings_every_other_code", Repeat({kRestore, kSettings}, 51), true,
     RepeatCalls(kSettingsCalls, 50) + kRestoreCalls, 101, 0},
    {"another_key_starts_the_count_again", Repeat({kRestore}, 30) + Keys{kOther} + Repeat({kRestore}, 50), false, {},
     81, 50},
    {"another_key_then_51_restores", Repeat({kRestore}, 30) + Keys{kOther} + Repeat({kRestore}, 51), true,
     kRestoreCalls, 82, 0},
    {"unknown_codes_each_break_the_hold",
     Repeat({kRestore}, 50) + Keys{0} + Repeat({kRestore}, 50) + Keys{0xffffffff} + Repeat({kRestore}, 50) +
         Keys{0x000019f8} + Repeat({kRestore}, 50) + Keys{0xeb140000} + Repeat({kRestore}, 50) +
         Keys{0xf81914eb} /* restore code byte-swapped */ + Repeat({kRestore}, 50) + Keys{0xeb1419f9} +
         Repeat({kRestore}, 50),
     false, {}, 6 * 51 + 50, 50},
    {"settings_key_alone", Keys{kSettings}, false, kSettingsCalls, 1, 0},
    {"settings_key_twice", Keys{kSettings, kQuiet, kSettings}, false, kSettingsCalls + kSettingsCalls, 2, 0},
    {"no_keys_prints_nothing", Repeat({kQuiet}, 20), false, {}, 0, 0},
};

class HoldTable : public testing::TestWithParam<HoldCase> {};

TEST_P(HoldTable, RestoresOnlyOnTheFiftyFirstHeldCode)
{
    const HoldCase &c = GetParam();
    FakeEnv fake;
    ScriptedKeys script;
    script.keys = c.keys;
    script.fake = &fake;
    KeySource src = script.Source();
    // Each case starts from a zeroed counter.
    HoldState hold = {0};

    int restored = resetwatch_Watch(&src, &hold, &fake.env);

    EXPECT_EQ(c.restored ? 1 : 0, restored);
    EXPECT_EQ(c.calls, fake.Calls());
    std::string out = fake.Output();
    EXPECT_EQ(c.keysPrinted, CountLines(out, "read data:\tkey value = "));
    // Every newline must belong to a key line, so nothing else may be printed.
    EXPECT_EQ(c.keysPrinted, CountLines(out, "\n")) << "only key lines are printed:\n" << out;
    // The counter is checked only when no restore happened.
    if (!c.restored) {
        EXPECT_EQ(c.holdAfter, hold.iHoldCount);
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, HoldTable, testing::ValuesIn(kHoldCases),
                         [](const testing::TestParamInfo<HoldCase> &info) { return std::string(info.param.name); });

TEST(KeyLines, EveryCodeReadIsPrintedWithItsValue)
{
    FakeEnv fake;
    HoldState hold = {0};
    // The expected text shows lowercase hex without leading zeros; 0 prints as "0".
    for (uint32_t code : {0xeb1419f8u, 0xf10e19f8u, 0x0u, 0x12345678u, 0xffffffffu})
        resetwatch_HandleKey(&hold, code, &fake.env);
    EXPECT_EQ("read data:\tkey value = eb1419f8\n"
              "read data:\tkey value = f10e19f8\n"
              "read data:\tkey value = 0\n"
              "read data:\tkey value = 12345678\n"
              "read data:\tkey value = ffffffff\n",
              fake.Output());
}

TEST(KeyLines, LinesComeOutBeforeTheCommandsRun)
{
    // The commands write to the same console; our line must already be out.
    struct Probe {
        FILE *out;
        size_t *flushedLen; // open_memstream updates it only on a flush
        long seenAtCommand;
    };
    char *buf = nullptr;
    size_t len = 0;
    // open_memstream updates len only when the stream is flushed or closed. The length seen at the
    // first command therefore shows how much had been flushed by then.
    Probe probe{open_memstream(&buf, &len), &len, -1};
    ResetWatchEnv env;
    env.pfnRunCommand = [](const char *, void *ctx) {
        Probe *p = static_cast<Probe *>(ctx);
        // Only the first command is sampled; later ones would see the same or more.
        if (p->seenAtCommand < 0)
            p->seenAtCommand = (long)*p->flushedLen;
        return 0;
    };
    env.pfnSleepSec = [](unsigned, void *) {};
    env.pfnSleepUsec = [](unsigned, void *) {};
    env.pOut = probe.out;
    env.pCtx = &probe;
    HoldState hold = {0};
    // A settings code runs two commands, and the first of them must already see the whole key
    // line.
    resetwatch_HandleKey(&hold, 0xf10e19f8u, &env);
    // Closing the stream finalises buf, which the caller then frees.
    fclose(probe.out);
    EXPECT_EQ((long)strlen("read data:\tkey value = f10e19f8\n"), probe.seenAtCommand);
    free(buf);
}

TEST(DeviceMissing, ReportsTheDeviceAndEndsWithFailure)
{
    FakeEnv fake;
    // The directory does not exist, so opening the device fails before any key is read or any
    // command runs.
    int status = resetwatch_Main("/nonexistent-dir/ir", &fake.env);
    EXPECT_NE(0, status);
    EXPECT_EQ("Veltor >>> resetwatch start\nDevice /nonexistent-dir/ir open failure\n", fake.Output());
    EXPECT_TRUE(fake.Calls().empty());
}

} // namespace
