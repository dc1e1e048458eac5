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
#include <atomic>
#include <map>
#include <new>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>

namespace faults {

using namespace tsfeed_test;

// Packets the stream's writer may run ahead of the last packet the check
// matched: a reader that the machine starves then loses at most this many in
// one gap, well within what the matcher looks ahead, however long it starves.
// Far more than the queue holds, so the feeder still outruns its reader.
constexpr uint64_t kStreamLead = 1000000;
constexpr int kStreamBlockPackets = 64; // packets the writer writes at once

// What the stream's writer (another process) and the test share.
struct StreamProgress {
    std::atomic<uint32_t> blocksWritten;
    std::atomic<uint32_t> blocksAllowed;
};

// Sink of the host's reader: every packet must match the generated stream,
// and every gap in it must have been announced by a reset of the queue.
struct StreamCheck {
    PacketMatcher *matcher = nullptr;
    const StreamReader *reader = nullptr;
    uint64_t resetsSeen = 0;      // reader->resets at the last packet
    uint64_t unannouncedGaps = 0; // losses the reader was not told of
    uint64_t packets = 0;
    uint64_t sinceLastGap = 0;    // packets matched after the last loss
    StreamProgress *progress = nullptr; // the writer to hold within kStreamLead, if any

    void Attach(StreamReader *r, PacketMatcher *m)
    {
        reader = r;
        matcher = m;
        resetsSeen = r->resets;
        r->sink = &StreamCheck::Sink;
        r->sinkContext = this;
    }

    // A new reader of the stream queue, with this check as its sink.
    void Open(StreamReader *r, PacketMatcher *m, StreamProgress *p = nullptr)
    {
        StreamReader_Init(r, nullptr);
        progress = p;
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
        if (c->progress != nullptr)
            c->progress->blocksAllowed.store(
                (uint32_t)(((uint64_t)(c->matcher->lastIndex + 1) + kStreamLead) / kStreamBlockPackets));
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
    void TearDown() override
    {
        FeederHost::TearDown();
        if (stream_ != nullptr)
            munmap(stream_, sizeof *stream_);
    }

    // The generated stream written into a new FIFO, with no end of its own:
    // it runs until the test stops it, or until the feeder that reads the
    // FIFO goes away (SIGPIPE). Generated() counts the packets written; a
    // check opened with stream_ holds the writer within kStreamLead.
    std::string StartStream(const std::string &name)
    {
        std::string fifo = dir_ + "/" + name;
        unlink(fifo.c_str());
        EXPECT_EQ(0, mkfifo(fifo.c_str(), 0644)) << strerror(errno);
        void *shared = mmap(nullptr, sizeof(StreamProgress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                            -1, 0);
        EXPECT_NE(MAP_FAILED, shared) << strerror(errno);
        stream_ = new (shared) StreamProgress;
        stream_->blocksWritten.store(0);
        stream_->blocksAllowed.store((uint32_t)(kStreamLead / kStreamBlockPackets));
        StreamProgress *progress = stream_;
        generator_ = Spawn([fifo, progress] {
            int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0)
                return 1;
            static TsGenerator gen; // 8 KiB of counters: not on the stack
            TsGenerator_Init(&gen, 24000000);
            static uint8_t block[kStreamBlockPackets * kTsPacketSize];
            for (;;) {
                while (progress->blocksWritten.load() >= progress->blocksAllowed.load())
                    usleep(1000);
                for (int i = 0; i < kStreamBlockPackets; ++i)
                    TsGenerator_Next(&gen, block + i * kTsPacketSize);
                for (size_t done = 0; done < sizeof block;) {
                    ssize_t n = write(fd, block + done, sizeof block - done);
                    if (n <= 0)
                        return 1;
                    done += (size_t)n;
                }
                progress->blocksWritten.fetch_add(1);
            }
        });
        children_.push_back(generator_);
        return fifo;
    }

    // Packets the stream of StartStream has written into its FIFO so far.
    uint64_t Generated() const
    {
        return stream_ != nullptr ? (uint64_t)stream_->blocksWritten.load() * kStreamBlockPackets : 0;
    }

    // Ends the stream's writer (it may have ended by SIGPIPE already).
    void StopStream()
    {
        if (generator_ > 0 && waitpid(generator_, nullptr, WNOHANG) == 0) {
            kill(generator_, SIGKILL);
            waitpid(generator_, nullptr, 0);
        }
    }

    // tsfeed 1537 0 0; the stand-in input logs to dir_/NAME.dvblast.
    pid_t StartFeeder(const std::map<std::string, std::string> &env, const std::string &name = "feeder")
    {
        dvblastLog_ = dir_ + "/" + name + ".dvblast";
        unlink(dvblastLog_.c_str());
        return FeederHost::StartFeeder({"1537", "0", "0"}, env, name);
    }

    pid_t generator_ = -1;
    StreamProgress *stream_ = nullptr; // shared with the stream's writer
};

} // namespace faults

#endif
