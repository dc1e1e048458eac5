// A host reader slower than the feeder for a long time: the queue fills
// again and again. Each time only whole packets are lost (the feeder raises
// status 800 with kind 3, logs the failed write and empties the queue), the
// reader is told of every loss by the reset it sees, continuity errors
// appear only where packets were lost, and the stream resumes with whole,
// intact packets after each reset.
//
// Each case runs 10 s by default; PLX_FAULT_MINUTES=N makes it run N
// minutes (configure with it set too, so that CTest's time limit follows).
#include "tests/faults/fault_support.h"

#include <random>
#include <regex>

namespace {

using namespace faults;

constexpr double kFeederRate = 48e6;          // bits per second
constexpr double kReaderRate = kFeederRate / 16; // bytes per second: half the stream

struct SlowCase {
    const char *name;
    int preemptMicros; // the reader stalls this long between its copy and its store
};

void PrintTo(const SlowCase &c, std::ostream *os) { *os << c.name; }

void Stall(void *context) { usleep((useconds_t)(*(int *)context)); }

class SlowReader : public FaultRun, public testing::WithParamInterface<SlowCase> {};

TEST_P(SlowReader, LosesOnlyWholeBlocksAndResumes)
{
    SlowCase c = GetParam();
    HostUp();
    std::string fifo = StartStream("in.fifo");
    pid_t feeder = StartFeeder({{"DVBLAST_INPUT", fifo}, {"DVBLAST_BITRATE", std::to_string((long long)kFeederRate)}});

    StreamReader reader;
    PacketMatcher matcher;
    StreamCheck check;
    check.Open(&reader, &matcher, stream_);
    if (c.preemptMicros > 0) {
        reader.afterCopy = Stall;
        reader.afterCopyContext = &c.preemptMicros;
    }

    // Chunks of any size, mostly ending inside a packet, at half the pace.
    std::mt19937 random(12345);
    double seconds = FaultSeconds(10), start = Now();
    uint64_t taken = 0;
    while (Now() - start < seconds && matcher.mismatches == 0) {
        reader.maxChunk = 1000 + (int)(random() % 30000);
        int n = StreamReader_Poll(&reader);
        taken += n > 0 ? (uint64_t)n : 0;
        double due = start + (double)taken / kReaderRate - Now();
        if (due > 0)
            usleep((useconds_t)(due * 1e6));
        else if (n == 0)
            usleep(1000);
    }
    EXPECT_EQ(0, Stop(feeder));
    reader.afterCopy = nullptr;
    // The rest of the queue: until a poll that began after a quiet while
    // (a reset holds the reader back for a moment) finds nothing.
    for (double quiet = Now();;) {
        double began = Now();
        if (StreamReader_Poll(&reader) > 0)
            quiet = Now();
        else if (began - quiet >= 0.5)
            break;
    }
    StopStream();

    std::vector<std::string> errors;
    for (const std::string &line : Lines(ReadFile(out_)))
        if (line.find("WRITE ERROR") != std::string::npos)
            errors.push_back(line);
    printf("%s: %.0f s, %llu packets checked, %llu lost in %llu gaps, %llu queue resets seen, %zu failed writes, "
           "%llu bytes dropped by the reader\n",
           c.name, seconds, (unsigned long long)matcher.matched, (unsigned long long)matcher.lost,
           (unsigned long long)matcher.gaps, (unsigned long long)reader.resets, errors.size(),
           (unsigned long long)reader.droppedBytes);

    EXPECT_EQ(0u, matcher.mismatches) << "first broken packet after " << matcher.firstMismatchAt << " good ones";
    EXPECT_EQ(0u, check.unannouncedGaps) << "packets were lost without a reset the reader could see";
    EXPECT_GE(matcher.gaps, 1u) << "the reader never fell a whole queue behind";
    EXPECT_LE(matcher.gaps, reader.resets);
    EXPECT_LE(reader.resets, errors.size());
    EXPECT_GT(check.sinceLastGap, 0u) << "the stream did not resume after the last loss";
    EXPECT_EQ(0u, reader.ts.syncLost);
    EXPECT_LE(reader.ts.ccErrors, 4 * matcher.gaps) << "continuity breaks only where packets were lost";
    EXPECT_EQ(PLUGIN_STATUS_STREAM_RESET, block_->iStatus);
    EXPECT_EQ(PLUGIN_STATUS_KIND, block_->iStatusKind);
    for (const std::string &line : errors) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(line, m, std::regex("iWriteBytes=-2, iWantWrite=([0-9]+) WRITE ERROR")))
            << line;
        int want = std::stoi(m[1]);
        EXPECT_TRUE(want > 0 && want <= 200 * kTsPacketSize && want % kTsPacketSize == 0) << line;
    }
    StreamReader_Close(&reader);
}

INSTANTIATE_TEST_SUITE_P(Faults, SlowReader,
                         testing::Values(SlowCase{"SteadilySlow", 0},
                                         // Each reset most likely lands while the reader holds a copy.
                                         SlowCase{"PreemptedBetweenCopyAndStore", 2000}),
                         [](const testing::TestParamInfo<SlowCase> &info) { return info.param.name; });

} // namespace
