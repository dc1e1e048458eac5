// Soak: ten million packets (1.88 GB) from tsgen through a FIFO, the TS-input
// stand-in, the feeder and the stream queue to the host's reader, every
// byte compared on the fly with a second generator (nothing is stored).
//
// The feeder never waits for its reader: a reader that the machine starves
// for longer than the queue lasts loses whole blocks. So the generator runs
// on until ten million packets have arrived and been checked, and a loss
// counts only if it is not whole packets or the feeder did not reset there.
#include "tests/faults/fault_support.h"

#include <stdio.h>

namespace {

using namespace faults;

// Also in the sanitizer build: there it takes about twice as long.
constexpr long long kSoakPackets = 10000000;

class Soak : public FaultRun {};

TEST_F(Soak, TenMillionPacketsArriveIntactAndInOrder)
{
    HostUp();
    std::string fifo = StartGenerator("in.fifo", {"-n", std::to_string(4 * kSoakPackets)});
    pid_t feeder = StartFeeder({{"DVBLAST_INPUT", fifo}, {"DVBLAST_BITRATE", SOAK_BITRATE}});

    StreamReader reader;
    PacketMatcher matcher;
    StreamCheck check;
    check.Open(&reader, &matcher);

    double start = Now(), first = 0;
    while (matcher.matched < (uint64_t)kSoakPackets && matcher.mismatches == 0 && Now() - start < 1500) {
        if (StreamReader_Poll(&reader) > 0) {
            if (first == 0)
                first = Now();
        } else {
            usleep(200);
        }
    }
    double seconds = Now() - first;
    ASSERT_EQ(0, Stop(feeder));

    char line[256];
    snprintf(line, sizeof line,
             "soak: %llu packets (%.2f GB) checked in %.1f s, %.0f MB/s; %llu packets lost in %llu gaps at "
             "%llu queue resets\n",
             (unsigned long long)matcher.matched, (double)matcher.matched * kTsPacketSize / 1e9, seconds,
             seconds > 0 ? (double)matcher.matched * kTsPacketSize / seconds / 1e6 : 0.0,
             (unsigned long long)matcher.lost, (unsigned long long)matcher.gaps,
             (unsigned long long)reader.resets);
    fputs(line, stdout);
    RecordProperty("seconds", std::to_string(seconds));

    EXPECT_EQ(0u, matcher.mismatches) << "first broken packet after " << matcher.firstMismatchAt << " good ones";
    EXPECT_GE(matcher.matched, (uint64_t)kSoakPackets);
    EXPECT_EQ(0, matcher.firstIndex);
    // Every loss is the feeder's own reset of a full queue. The reader is
    // told of nearly every one; a reset and a refill that both fall between
    // two of its looks at the read position (a starved reader, a sanitizer
    // build) go unseen, and then only whole packets are missing.
    size_t writeErrors = CountLines(ReadFile(out_), "WRITE ERROR");
    EXPECT_LE(matcher.gaps, (uint64_t)writeErrors);
    EXPECT_LE(reader.resets, (uint64_t)writeErrors);
    if (check.unannouncedGaps > 0)
        printf("soak: %llu gaps without a reset the reader saw\n", (unsigned long long)check.unannouncedGaps);
    EXPECT_EQ(0u, reader.ts.syncLost);
    EXPECT_LE(reader.ts.ccErrors, 4 * matcher.gaps) << "continuity breaks only where packets were lost";
    StreamReader_Close(&reader);
}

} // namespace
