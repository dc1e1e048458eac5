// The control block on real System V segments, the decoder probe against
// real processes, and the command handshake between the host stand-in and a
// process that answers as the feeder does. Runs in the sandbox.
#include "sim/host/control_block.h"
#include "tests/tsfeed/test_support.h"
#include "tsfeed/decoder_probe.h"
#include "tsfeed/plugin_command.h"
#include "tsfeed/tsfeed_globals.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <sched.h>

namespace {

using namespace tsfeed_test;

// Each test starts and ends with RemoveFeederIpc, so no segment under PLUGIN_INFO_KEY carries over
// between tests.
class ControlBlock : public testing::Test {
protected:
    void SetUp() override { RemoveFeederIpc(); }
    void TearDown() override
    {
        // Tests point these globals at a block before calling the feeder functions; nulling them
        // keeps a later test from reaching a block this one detached or left on its stack.
        g_pInfoTab = g_pch = nullptr;
        RemoveFeederIpc();
    }
};

// The segment's state, false when there is none under key.
bool SegmentState(int key, struct shmid_ds *info)
{
    // With size 0 and no IPC_CREAT, shmget only finds an existing segment and never creates one,
    // so this check leaves no segment behind.
    int id = shmget(key, 0, 0);
    return id >= 0 && shmctl(id, IPC_STAT, info) == 0;
}

size_t SegmentSize(int key)
{
    struct shmid_ds info;
    // 0 doubles as "no segment", which lets a test show that a failed open created nothing.
    return SegmentState(key, &info) ? info.shm_segsz : 0;
}

size_t Attachments(int key)
{
    struct shmid_ds info;
    // 999 for a missing segment, so a missing segment never passes a check that expects 0 or 1
    // attachments.
    return SegmentState(key, &info) ? info.shm_nattch : 999;
}

TEST_F(ControlBlock, OpenOfAMissingBlockFailsWithANullHandle)
{
    // The handle starts as a non-null value, its own address, so the test proves that a failed
    // Open writes nullptr rather than leaving the handle untouched.
    PluginInfoTable *block = (PluginInfoTable *)&block;
    EXPECT_EQ(-1, PluginInfo_Open(&block, PLUGIN_INFO_KEY));
    EXPECT_EQ(nullptr, block);
    EXPECT_EQ(0u, SegmentSize(PLUGIN_INFO_KEY)) << "open creates nothing";
}

TEST_F(ControlBlock, ANewBlockIsZeroFilledAndAnswersNothing)
{
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&block, PLUGIN_INFO_KEY));
    ASSERT_NE(nullptr, block);
    EXPECT_EQ((size_t)PLUGIN_INFO_SIZE, SegmentSize(PLUGIN_INFO_KEY));
    // A value-initialized table is all zero bytes, so memcmp checks every field of the new segment
    // at once.
    static const PluginInfoTable zero = {};
    EXPECT_EQ(0, memcmp(&zero, block, sizeof zero));

    // No magic yet: a posted stop is not answered, and no decoder is recorded.
    g_pInfoTab = g_pch = block;
    // Command 1 is posted by hand; with iMagic still zero, ExecPluginCommand returns 0 and leaves
    // the command POSTED.
    block->iCommand = 1;
    block->iCmdState = CMD_STATE_POSTED;
    EXPECT_EQ(0, ExecPluginCommand());
    EXPECT_EQ(CMD_STATE_POSTED, block->iCmdState);
    // A zero block records iPid 0, which the probe reports as 1, decoder down.
    EXPECT_EQ(1, decoder_IsPlayerAlive());
    EXPECT_EQ(0, PluginInfo_Detach(&block));
    EXPECT_EQ(nullptr, block);
}

TEST_F(ControlBlock, CreateOnAnExistingBlockResetsOnlyTheHandshakeWord)
{
    PluginInfoTable *first = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&first, PLUGIN_INFO_KEY));
    unsigned char *bytes = (unsigned char *)first;
    // Every byte gets its own value, for example byte 0 = 3 and byte 1 = 10, so memcmp catches a
    // change to any byte, not just a field reset to zero.
    for (int i = 0; i < PLUGIN_INFO_SIZE; ++i)
        bytes[i] = (unsigned char)(i * 7 + 3);
    first->iCmdState = CMD_STATE_POSTED; // a command is waiting: it is dropped
    PluginInfoTable before;
    memcpy(&before, first, sizeof before);

    PluginInfoTable *second = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&second, PLUGIN_INFO_KEY));
    EXPECT_EQ(CMD_STATE_FRESH, second->iCmdState);
    // The copy is given the one change Create may make, so the memcmp demands that all other bytes
    // stay as they were.
    before.iCmdState = CMD_STATE_FRESH;
    EXPECT_EQ(0, memcmp(&before, second, sizeof before));

    // Open changes nothing at all.
    PluginInfoTable *third = nullptr;
    // POSTED is set in both the segment and the copy, so the comparison shows Open does not reset
    // the handshake word.
    second->iCmdState = CMD_STATE_POSTED;
    before.iCmdState = CMD_STATE_POSTED;
    ASSERT_EQ(0, PluginInfo_Open(&third, PLUGIN_INFO_KEY));
    EXPECT_EQ(0, memcmp(&before, third, sizeof before));
    // All three handles map the same segment; each is detached so the nattch count is clean for
    // teardown.
    for (PluginInfoTable **h : {&first, &second, &third})
        PluginInfo_Detach(h);
}

TEST_F(ControlBlock, ASegmentTooSmallForTheBlockIsRefusedAndLeftAsItWas)
{
    // A segment under the key that is too small for the table, made and filled by the test itself.
    int id = shmget(PLUGIN_INFO_KEY, 100, IPC_CREAT | 0666);
    ASSERT_GE(id, 0);
    char *small = (char *)shmat(id, nullptr, 0);
    memset(small, 'x', 100);

    PluginInfoTable *block = (PluginInfoTable *)&block;
    EXPECT_EQ(-1, PluginInfo_Open(&block, PLUGIN_INFO_KEY));
    EXPECT_EQ(nullptr, block);
    block = (PluginInfoTable *)&block;
    EXPECT_EQ(-1, PluginInfo_Create(&block, PLUGIN_INFO_KEY));
    EXPECT_EQ(nullptr, block);
    // The count stays at 1, the test's own shmat, so neither failed call left an attachment.
    EXPECT_EQ(1u, Attachments(PLUGIN_INFO_KEY)) << "only our own attachment";
    EXPECT_EQ(std::string(100, 'x'), std::string(small, 100));
    shmdt(small);
}

TEST_F(ControlBlock, DetachLeavesTheRecordForTheNextProcess)
{
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&block, PLUGIN_INFO_KEY));
    block->iPid = 4321;
    block->iAppType = 299;
    block->iStartTime = 1700000000;
    block->aiSetting[6] = 66;
    // After detach no process is attached, yet the segment and its contents stay for the child
    // below.
    EXPECT_EQ(0, PluginInfo_Detach(&block));
    EXPECT_EQ(0u, Attachments(PLUGIN_INFO_KEY));

    // The child returns 1 if Open fails and 2 if any recorded field differs.
    pid_t next = Spawn([] {
        PluginInfoTable *b = nullptr;
        if (PluginInfo_Open(&b, PLUGIN_INFO_KEY) != 0)
            return 1;
        bool same = b->iPid == 4321 && b->iAppType == 299 && b->iStartTime == 1700000000 &&
                    b->aiSetting[6] == 66;
        PluginInfo_Detach(&b);
        return same ? 0 : 2;
    });
    EXPECT_EQ(0, Wait(next));
}

// ---- The decoder probe against real processes ----

pid_t SleepingChild()
{
    return Spawn([] {
        // The child waits in pause() until a signal comes, so it runs until the test kills it.
        pause();
        return 0;
    });
}

TEST_F(ControlBlock, ProbeSeesALiveProcessAndAReapedOneGone)
{
    PluginInfoTable block = {};
    g_pInfoTab = g_pch = &block;

    pid_t alive = SleepingChild();
    EXPECT_EQ(1, decoder_IsProcAlive(alive));
    block.iPid = alive;
    EXPECT_EQ(0, decoder_IsPlayerAlive()) << "0: the decoder runs";

    // Waiting reaps the child, so its pid no longer exists when probed.
    pid_t gone = Spawn([] { return 0; });
    ASSERT_EQ(0, Wait(gone));
    EXPECT_EQ(0, decoder_IsProcAlive(gone));
    block.iPid = gone;
    EXPECT_EQ(1, decoder_IsPlayerAlive()) << "1: the decoder is down";

    // A recorded pid of 0 counts as down.
    block.iPid = 0;
    EXPECT_EQ(1, decoder_IsPlayerAlive());

    // The kill alone would leave a zombie; Wait reaps it so the probe sees it gone.
    kill(alive, SIGKILL);
    Wait(alive);
    block.iPid = alive;
    EXPECT_EQ(1, decoder_IsPlayerAlive()) << "reaped after the kill";
}

// A process of another user cannot be signalled: the probe fails with EPERM,
// and that must count as running, so a decoder-range command stays posted.
TEST_F(ControlBlock, ProcessOfAnotherUserCountsAsRunning)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    pid_t owner = SleepingChild();
    pid_t prober = Spawn([owner] {
        // Exit status 10 means the drop to user 65534 failed; the parent turns it into a skip.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 10;
        // This confirms the sandbox really gives EPERM before the probe is judged on it.
        if (kill(owner, 0) == 0 || errno != EPERM)
            return 11;
        if (decoder_IsProcAlive(owner) != 1)
            return 12;
        // A static block inside the child, with magic set, so ExecPluginCommand acts on command
        // 200.
        static PluginInfoTable block;
        g_pInfoTab = g_pch = &block;
        block.iMagic = PLUGIN_INFO_MAGIC;
        block.iPid = owner;
        if (decoder_IsPlayerAlive() != 0)
            return 13;
        block.iCommand = 200;
        block.aiParam[0] = 5;
        block.iCmdState = CMD_STATE_POSTED;
        // Status 14: the command was answered or aiSetting[0] changed even though the decoder
        // counts as running.
        if (ExecPluginCommand() != 0 || block.iCmdState != CMD_STATE_POSTED || block.aiSetting[0] != 0)
            return 14;
        return 0;
    });
    int status = Wait(prober);
    kill(owner, SIGKILL);
    Wait(owner);
    if (status == 10)
        GTEST_SKIP() << "cannot drop to user 65534 here";
    EXPECT_EQ(0, status);
}

// ---- The handshake between processes ----

// Answers commands as the feeder's loop does until the host child ends.
int AnswerUntilExit(pid_t host, double seconds)
{
    // The loop answers commands every 0.5 ms. It returns the host's exit code, or 128 plus the
    // signal number. After seconds it kills the host and returns -2.
    double end = Now() + seconds;
    for (;;) {
        ExecPluginCommand();
        int status = 0;
        if (waitpid(host, &status, WNOHANG) == host)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Now() > end) {
            kill(host, SIGKILL);
            waitpid(host, nullptr, 0);
            return -2;
        }
        usleep(500);
    }
}

TEST_F(ControlBlock, PlhostPostsAndPrintsTheFeedersAnswers)
{
    // "plhost magic" sets iMagic, which the attachment below then sees.
    RunOutcome magic = RunProgram({Bin("plhost"), "magic"});
    ASSERT_EQ(0, magic.status) << magic.out;
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Open(&block, PLUGIN_INFO_KEY));
    EXPECT_EQ(PLUGIN_INFO_MAGIC, block->iMagic);
    g_pInfoTab = g_pch = block;

    struct Exchange {
        std::vector<std::string> args;
        const char *printed;
    } exchanges[] = {
        {{"234", "7"}, "result: 0\n"},
        {{"238"}, "result: 7\n"},
        {{"239"}, "result: 0\n"},
        {{"-1"}, "result: -999997\n"},
        {{"0x7"}, "result: -999997\n"},
    };
    std::string out = "/tmp/plhost-post.out";
    // Each exchange runs plhost post as its own process, answered here, and reuses the same output
    // file, whose text must contain the expected result line.
    for (const Exchange &e : exchanges) {
        std::vector<std::string> args = {Bin("plhost"), "post"};
        args.insert(args.end(), e.args.begin(), e.args.end());
        pid_t host = Start(args, out);
        EXPECT_EQ(0, AnswerUntilExit(host, kEventSeconds)) << e.args[0];
        std::string printed = ReadFile(out);
        EXPECT_NE(std::string::npos, printed.find(e.printed)) << printed;
    }
    EXPECT_EQ(7, block->aiSetting[6]);

    EXPECT_EQ(0, RunProgram({Bin("plhost"), "decoder-ok", "1"}).status);
    EXPECT_EQ(1, block->bDecoderOk);
    RunOutcome shown = RunProgram({Bin("plhost"), "block"});
    EXPECT_EQ(0, shown.status);
    // The block shows the state left by the last exchange, "0x7": iCommand 7 answered with
    // -999997.
    for (const char *field : {"iCommand    = 7\n", "iResult     = -999997\n", "iCmdState   = 5\n",
                              "aiSetting[6] = 7\n", "bDecoderOk  = 1\n", "iMagic      = 0x012e2427"})
        EXPECT_NE(std::string::npos, shown.out.find(field)) << field << " in\n" << shown.out;

    EXPECT_EQ(0, RunProgram({Bin("plhost"), "magic", "--clear"}).status);
    // The clear made by the other process shows through this test's own attachment, since the
    // memory is shared.
    EXPECT_EQ(0u, block->iMagic);
    PluginInfo_Detach(&block);
}

// Each answer the host sees with DONE is the answer to its own command.
TEST_F(ControlBlock, EveryAnswerSeenWithDoneIsComplete)
{
    constexpr int kRounds = 1000;
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&block, PLUGIN_INFO_KEY));
    block->iMagic = PLUGIN_INFO_MAGIC;
    pid_t host = Spawn([] {
        PluginInfoTable *b = nullptr;
        if (PluginInfo_Open(&b, PLUGIN_INFO_KEY) != 0)
            return 1;
        int result = 0;
        for (int i = 1; i <= kRounds; ++i) {
            // The code cycles through the values given, for example i = 1 gives 202, i = 2 gives
            // 204 and i = 3 gives 200. Posting i and then reading it back with slotCode + 1 means
            // a stale answer from the previous round would give the wrong number.
            int slotCode = 200 + 2 * (i % 3); // 200, 202, 204 and their gets
            if (HostBlock_Post(b, slotCode, i) != 0 || HostBlock_WaitAnswer(b, kEventSeconds, &result) != 0 || result != 0)
                return 2;
            if (HostBlock_Post(b, slotCode + 1, 0) != 0 || HostBlock_WaitAnswer(b, kEventSeconds, &result) != 0)
                return 3;
            if (result != i)
                return 4;
        }
        // Command 1 comes last; ExecPluginCommand returns non-zero on it, which ends the answering
        // loop below.
        if (HostBlock_Post(b, 1, 0) != 0 || HostBlock_WaitAnswer(b, kEventSeconds, &result) != 0)
            return 5;
        return 0;
    });
    g_pInfoTab = g_pch = block;
    double end = Now() + kEventSeconds;
    // The loop answers until a non-zero return or until kEventSeconds run out, yielding between
    // polls.
    while (ExecPluginCommand() == 0 && Now() < end)
        sched_yield();
    EXPECT_EQ(0, Wait(host));
    PluginInfo_Detach(&block);
}

TEST_F(ControlBlock, ACommandPostedWhileNobodyAnswersWaitsForTheNextFeeder)
{
    ASSERT_EQ(0, RunProgram({Bin("plhost"), "magic"}).status);
    // No process answers, so after 0.2 s plhost exits with 3 and leaves the command posted.
    RunOutcome post = RunProgram({Bin("plhost"), "post", "--timeout", "0.2", "1"});
    EXPECT_EQ(3, post.status);
    EXPECT_NE(std::string::npos, post.out.find("not answered")) << post.out;

    // The mailbox is taken: the host must not overwrite a posted command.
    RunOutcome second = RunProgram({Bin("plhost"), "post", "--timeout", "0.1", "102"});
    EXPECT_EQ(1, second.status);

    pid_t feeder = Spawn([] {
        if (PluginInfo_Open(&g_pInfoTab, PLUGIN_INFO_KEY) != 0)
            return 1;
        g_pch = g_pInfoTab;
        // A feeder started later answers the waiting command 1, and ExecPluginCommand returns 1
        // for it.
        return ExecPluginCommand() == 1 ? 0 : 2;
    });
    EXPECT_EQ(0, Wait(feeder));
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Open(&block, PLUGIN_INFO_KEY));
    EXPECT_EQ(1, block->iCommand);
    EXPECT_EQ(0, block->iResult);
    // The answer stays in the block as DONE for a host that comes back to read it.
    EXPECT_EQ(CMD_STATE_DONE, block->iCmdState);
    PluginInfo_Detach(&block);
}

} // namespace
