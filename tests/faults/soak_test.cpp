// Soak: ten million packets (1.88 GB) from a generator through a FIFO, the
// TS-input stand-in, the feeder and the stream queue to the host's reader,
// every byte compared on the fly with a second generator (nothing is stored).
//
// The feeder never waits for its reader: a reader that the machine starves
// for longer than the queue lasts loses whole blocks. So the generator has
// no end of its own: it runs until the target has arrived and been checked,
// and a loss counts only if it is not whole packets or the feeder did not
// reset there. A run in which nothing is checked for kStallSeconds stops
// and says so.
//
// Two settings of the test run (CTest runs it both ways):
//   PLX_SOAK_PACKETS=N        the target, instead of ten million;
//   PLX_SOAK_READER_SHARE=K   the reader takes at most 1/K of the stream:
//                             it waits until the generator has written K
//                             times what it has taken, as a reader that
//                             the machine starves would.
#include "tests/faults/fault_support.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

using namespace faults;

// Also in the sanitizer build: there it takes about twice as long.
constexpr long long kSoakPackets = 10000000;
constexpr double kStallSeconds = 120;
// What a held-back reader takes at once: one block of the feeder.
constexpr int kHeldBackChunk = 200 * kTsPacketSize;

long long Setting(const char *name, long long fallback)
{
    const char *text = getenv(name);
    long long value = text != nullptr ? atoll(text) : 0;
    return value > 0 ? value : fallback;
}

class Soak : public FaultRun {};

TEST_F(Soak, TargetArrivesIntactAndInOrder)
{
    const uint64_t target = (uint64_t)Setting("PLX_SOAK_PACKETS", kSoakPackets);
    const uint64_t share = (uint64_t)Setting("PLX_SOAK_READER_SHARE", 1);
    HostUp();
    std::string fifo = StartStream("in.fifo");
    pid_t feeder = StartFeeder({{"DVBLAST_INPUT", fifo}, {"DVBLAST_BITRATE", SOAK_BITRATE}});

    StreamReader reader;
    PacketMatcher matcher;
    StreamCheck check;
    check.Open(&reader, &matcher, stream_);
    if (share > 1)
        reader.maxChunk = kHeldBackChunk;

    double first = 0, progress = Now();
    uint64_t checked = 0;
    bool stalled = false;
    while (matcher.matched < target && matcher.mismatches == 0) {
        if (matcher.matched != checked) {
            checked = matcher.matched;
            progress = Now();
        } else if (Now() - progress > kStallSeconds) {
            stalled = true;
            break;
        }
        if (check.packets * share > Generated()) {
            usleep(200); // held back: the rest of the stream goes by
            continue;
        }
        if (StreamReader_Poll(&reader) > 0) {
            if (first == 0)
                first = Now();
        } else {
            usleep(200);
        }
    }
    double seconds = first > 0 ? Now() - first : 0;
    uint64_t generated = Generated();
    ASSERT_FALSE(stalled) << "no packet checked for " << kStallSeconds << " s: " << matcher.matched << " of "
                          << target << " checked, " << generated << " generated, " << check.packets
                          << " taken by the reader";
    ASSERT_EQ(0, Stop(feeder));
    StopStream();

    char line[256];
    snprintf(line, sizeof line,
             "soak: %llu packets (%.2f GB) checked in %.1f s, %.0f MB/s; %llu packets lost in %llu gaps at "
             "%llu queue resets; %llu generated\n",
             (unsigned long long)matcher.matched, (double)matcher.matched * kTsPacketSize / 1e9, seconds,
             seconds > 0 ? (double)matcher.matched * kTsPacketSize / seconds / 1e6 : 0.0,
             (unsigned long long)matcher.lost, (unsigned long long)matcher.gaps,
             (unsigned long long)reader.resets, (unsigned long long)generated);
    fputs(line, stdout);
    RecordProperty("seconds", std::to_string(seconds));

    EXPECT_EQ(0u, matcher.mismatches) << "first broken packet after " << matcher.firstMismatchAt << " good ones";
    EXPECT_GE(matcher.matched, target);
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
