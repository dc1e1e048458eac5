// What the fault tests share: a host around real feeder processes (event
// queue, control block with its magic value, the stand-in decoder installed
// at /usr/local/bin), generated input through a FIFO, and a check of the
// stream the host's reader hands on.
#ifndef TESTS_FAULTS_FAULT_SUPPORT_H
#define TESTS_FAULTS_FAULT_SUPPORT_H

#include "sim/host/control_block.h"
#include "sim/host/stream_reader.h"
#include "tests/faults/packet_matcher.h"
#include "tests/tsfeed/feeder_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdlib.h>
#include <sys/stat.h>

namespace faults {

using namespace tsfeed_test;

// Sink of the host's reader: every packet must match the generated stream,
// and every gap in it must have been announced by a reset of the queue.
struct StreamCheck {
    PacketMatcher *matcher = nullptr;
    const StreamReader *reader = nullptr;
    uint64_t resetsSeen = 0;      // reader->resets at the last packet
    uint64_t unannouncedGaps = 0; // losses the reader was not told of
    uint64_t packets = 0;
    uint64_t sinceLastGap = 0;    // packets matched after the last loss

    void Attach(StreamReader *r, PacketMatcher *m)
    {
        reader = r;
        matcher = m;
        resetsSeen = r->resets;
        r->sink = &StreamCheck::Sink;
        r->sinkContext = this;
    }

    // A new reader of the stream queue, with this check as its sink.
    void Open(StreamReader *r, PacketMatcher *m)
    {
        StreamReader_Init(r, nullptr);
        Attach(r, m);
    }

    static void Sink(void *context, const uint8_t *data, size_t count)
    {
        StreamCheck *c = (StreamCheck *)context;
        for (size_t i = 0; i < count; ++i) {
            uint64_t gaps = c->matcher->gaps;
            c->matcher->Take(data + i * kTsPacketSize);
            if (c->matcher->gaps != gaps) {
                c->sinceLastGap = 0;
                if (c->reader->resets == c->resetsSeen)
                    c->unannouncedGaps++;
            }
            c->sinceLastGap++;
            c->resetsSeen = c->reader->resets;
        }
        c->packets += count;
    }
};

// Polls the reader until cond holds, for at most seconds.
template <typename Cond> bool PollUntil(StreamReader *reader, Cond cond, double seconds)
{
    return Eventually(
        [&] {
            StreamReader_Poll(reader);
            return cond();
        },
        seconds);
}

// Seconds that a long test runs: its default, or PLX_FAULT_MINUTES minutes.
inline double FaultSeconds(double defaultSeconds)
{
    const char *minutes = getenv("PLX_FAULT_MINUTES");
    double m = minutes != nullptr ? atof(minutes) : 0;
    return m > 0 ? m * 60 : defaultSeconds;
}

inline int CountLines(const std::string &text, const std::string &part)
{
    int n = 0;
    for (const std::string &line : Lines(text))
        n += line.find(part) != std::string::npos;
    return n;
}

// The feeder host with the input from tsgen through a FIFO, and the feeder
// always started as the host starts it.
class FaultRun : public FeederHost {
protected:
    // tsgen writing into a new FIFO; it ends by itself, or by SIGPIPE when
    // the feeder that reads the FIFO dies.
    std::string StartGenerator(const std::string &name, const std::vector<std::string> &args)
    {
        std::string fifo = dir_ + "/" + name;
        unlink(fifo.c_str());
        EXPECT_EQ(0, mkfifo(fifo.c_str(), 0644)) << strerror(errno);
        std::vector<std::string> argv = {Bin("tsgen"), "-o", fifo};
        argv.insert(argv.end(), args.begin(), args.end());
        generator_ = Start(argv, dir_ + "/" + name + ".tsgen");
        children_.push_back(generator_);
        return fifo;
    }

    // tsfeed 1537 0 0; the stand-in input logs to dir_/NAME.dvblast.
    pid_t StartFeeder(const std::map<std::string, std::string> &env, const std::string &name = "feeder")
    {
        dvblastLog_ = dir_ + "/" + name + ".dvblast";
        unlink(dvblastLog_.c_str());
        return FeederHost::StartFeeder({"1537", "0", "0"}, env, name);
    }

    pid_t generator_ = -1;
};

} // namespace faults

#endif
