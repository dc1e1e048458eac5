// The feeder killed with SIGKILL in the middle of a stream: the host's
// reader finds only whole generated packets, in order, up to the end of the
// last block the feeder completed; a new feeder starts cleanly, empties the
// queue under the reader, keeps the decoder, and its stream arrives whole.
#include "tests/faults/fault_support.h"

namespace {

using namespace faults;

constexpr int kSecondPackets = 30000;

struct KillCase {
    const char *name;
    const char *bitRate; // of the killed feeder's input; "0": unpaced
};

void PrintTo(const KillCase &c, std::ostream *os) { *os << c.name; }

class FeederKilled : public FaultRun, public testing::WithParamInterface<KillCase> {};

TEST_P(FeederKilled, LeavesWholePacketsAndANewFeederStartsClean)
{
    HostUp();
    std::string fifo = StartStream("in.fifo");
    pid_t first = StartFeeder({{"DVBLAST_INPUT", fifo}, {"DVBLAST_BITRATE", GetParam().bitRate}}, "first");

    StreamReader reader;
    PacketMatcher before;
    StreamCheck check;
    check.Open(&reader, &before, stream_);
    ASSERT_TRUE(PollUntil(&reader, [&] { return before.matched >= 20000; }, kEventSeconds));
    ASSERT_TRUE(Eventually([] { return FileExists(kDecoderArgs); }, kEventSeconds));
    pid_t decoder = block_->iPid;
    ASSERT_GT(decoder, 0);
    unlink(kDecoderArgs);

    // Nobody reads for a moment, so that the kill finds the feeder writing
    // into a queue that holds packets.
    usleep(100 * 1000);
    kill(first, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, WaitFor(first, kEventSeconds));
    StopStream();

    // What is queued, with the packet the reader has begun (unless a reset
    // it has not seen yet made that one void), is whole packets.
    int left = ShmQueue_GetSize(&reader.queue);
    EXPECT_GT(left, 0);
    bool unseenReset = reader.queue.pShm->iReadPos != reader.lastReadPos;
    EXPECT_EQ(0, (left + (unseenReset ? 0 : reader.partialLen)) % kTsPacketSize) << "the queue ends inside a packet";
    // Take part of what is left: whole packets, and one begun.
    reader.maxChunk = 10000;
    ASSERT_TRUE(Eventually([&] { return StreamReader_Poll(&reader) > 0; }, kEventSeconds));
    EXPECT_EQ(0u, before.mismatches) << "first broken packet after " << before.firstMismatchAt << " good ones";
    EXPECT_EQ(0u, check.unannouncedGaps);
    EXPECT_EQ(0u, reader.ts.syncLost);

    // The second feeder empties the queue before it writes: the reader sees
    // the reset, drops the packet it had begun, and the first packet it then
    // hands on is the new stream's first.
    std::string input = Generate("second.ts", {"-n", std::to_string(kSecondPackets)});
    uint64_t resets = reader.resets;
    pid_t second = StartFeeder({{"DVBLAST_INPUT", input}, {"DVBLAST_BITRATE", "40000000"}}, "second");
    ASSERT_TRUE(WaitForLog("init:")); // written once the queue is set up
    EXPECT_EQ(0, StreamReader_Poll(&reader));
    EXPECT_EQ(resets + 1, reader.resets) << "the reader did not see the re-initialised queue";
    EXPECT_EQ(0, reader.partialLen);

    PacketMatcher after;
    check.Attach(&reader, &after);
    reader.maxChunk = 0;
    ASSERT_TRUE(
        PollUntil(&reader, [&] { return after.lastIndex == kSecondPackets - 1 || after.mismatches > 0; }, kEventSeconds));
    EXPECT_EQ(0, Stop(second));

    EXPECT_EQ(0u, after.mismatches) << "first broken packet after " << after.firstMismatchAt << " good ones";
    EXPECT_EQ(0, after.firstIndex) << "packets of the killed feeder reached the host";
    EXPECT_EQ((uint64_t)kSecondPackets, after.matched);
    EXPECT_EQ(0u, after.gaps);
    EXPECT_EQ(0u, reader.ts.syncLost);

    EXPECT_EQ(decoder, block_->iPid) << "the second feeder replaced the decoder";
    EXPECT_EQ(0, kill(decoder, 0)) << "the decoder died with the feeder";
    EXPECT_FALSE(FileExists(kDecoderArgs)) << "a decoder was started";
    std::vector<PluginEvent> events = Events();
    ASSERT_EQ(2u, events.size()) << "one Open URL from each feeder";
    EXPECT_STREQ("Open URL", events[1].szText);
    StreamReader_Close(&reader);
}

INSTANTIATE_TEST_SUITE_P(Faults, FeederKilled,
                         testing::Values(KillCase{"WhilePaced", "40000000"}, KillCase{"WhileUnpaced", "0"}),
                         [](const testing::TestParamInfo<KillCase> &info) { return info.param.name; });

} // namespace
