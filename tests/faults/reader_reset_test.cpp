// The host's stream reader when the queue is emptied under it, with this
// test as the writer: whatever the moment of the reset, the reader hands on
// whole packets only, drops the packet it had begun, and never mistakes old
// bytes for the new block that starts at data[0].
#include "tests/faults/fault_support.h"

namespace {

using namespace faults;

constexpr int kChunk = 10000; // not a multiple of 188: a poll ends inside a packet
constexpr size_t kHeld = kChunk % kTsPacketSize;
constexpr size_t kWhole = kChunk - kHeld;

void Collect(void *context, const uint8_t *packets, size_t count)
{
    ((std::string *)context)->append((const char *)packets, count * kTsPacketSize);
}

class ReaderReset : public testing::Test {
protected:
    void SetUp() override
    {
        RemoveFeederIpc();
        ASSERT_EQ(0, ShmQueue_Create(&writer_, STREAM_QUEUE_KEY, STREAM_QUEUE_SIZE, -1, -1));
        TsGenerator_Init(&gen_, 24000000);
        StreamReader_Init(&reader_, nullptr);
        reader_.sink = Collect;
        reader_.sinkContext = &got_;
    }
    void TearDown() override
    {
        StreamReader_Close(&reader_);
        ShmQueue_Close(&writer_);
        RemoveFeederIpc();
    }

    std::string Packets(int count)
    {
        std::string bytes((size_t)count * kTsPacketSize, '\0');
        for (int i = 0; i < count; ++i)
            TsGenerator_Next(&gen_, (uint8_t *)&bytes[(size_t)i * kTsPacketSize]);
        return bytes;
    }

    void Write(const std::string &bytes)
    {
        ASSERT_EQ((int)bytes.size(), ShmQueue_Write(&writer_, bytes.data(), (int)bytes.size()));
    }

    // Polls until a poll that began after a quiet while finds nothing: a
    // reset holds the reader back for a moment, and a poll that the machine
    // delays past the while must not count as the last look.
    void Drain()
    {
        double quiet = Now();
        for (;;) {
            double began = Now();
            if (StreamReader_Poll(&reader_) > 0)
                quiet = Now();
            else if (began - quiet >= 0.5)
                return;
        }
    }

    ShmQueue writer_ = {nullptr, -1, -1, 0};
    TsGenerator gen_;
    StreamReader reader_;
    std::string got_;
};

enum How { RESET_BY_FEEDER, NEW_FEEDER_CREATES };
enum When { BETWEEN_POLLS, WHILE_COPYING };

struct ResetCase {
    const char *name;
    How how;
    When when;
};

void PrintTo(const ResetCase &c, std::ostream *os) { *os << c.name; }

class ResetUnderAHeldPacket : public ReaderReset, public testing::WithParamInterface<ResetCase> {
protected:
    void EmptyQueue()
    {
        if (GetParam().how == RESET_BY_FEEDER)
            ShmQueue_ResetByReader(&writer_);
        else
            ASSERT_EQ(0, ShmQueue_Create(&writer_, STREAM_QUEUE_KEY, STREAM_QUEUE_SIZE, -1, -1));
    }

    struct Fault {
        ResetUnderAHeldPacket *test;
        std::string block;
        bool done;
    };
    static void DuringCopy(void *context)
    {
        Fault *f = (Fault *)context;
        if (f->done)
            return;
        f->done = true;
        f->test->EmptyQueue();
        f->test->Write(f->block);
    }
};

TEST_P(ResetUnderAHeldPacket, DropsThePacketAndStartsOverAtTheNewBlock)
{
    const ResetCase &c = GetParam();
    std::string first = Packets(400);
    Write(first);
    reader_.maxChunk = kChunk;
    ASSERT_EQ(kChunk, StreamReader_Poll(&reader_));
    ASSERT_EQ(kWhole, got_.size());
    ASSERT_EQ((int)kHeld, reader_.partialLen);

    Fault fault = {this, Packets(200), false};
    if (c.when == BETWEEN_POLLS) {
        EmptyQueue();
        Write(fault.block);
    } else {
        reader_.afterCopy = DuringCopy;
        reader_.afterCopyContext = &fault;
        EXPECT_EQ(0, StreamReader_Poll(&reader_)) << "a copy that a reset overtook is not handed on";
        ASSERT_TRUE(fault.done);
    }
    Drain();

    EXPECT_TRUE(got_ == first.substr(0, kWhole) + fault.block)
        << "received " << got_.size() << " bytes, expected " << kWhole + fault.block.size();
    EXPECT_EQ(1u, reader_.resets);
    EXPECT_EQ(kHeld + (c.when == WHILE_COPYING ? kChunk : 0), reader_.droppedBytes);
    EXPECT_EQ(0u, reader_.ts.syncLost);
    EXPECT_EQ(0, ShmQueue_GetSize(&writer_)) << "the reader's position agrees with the writer's";
}

INSTANTIATE_TEST_SUITE_P(Faults, ResetUnderAHeldPacket,
                         testing::Values(ResetCase{"ResetBetweenPolls", RESET_BY_FEEDER, BETWEEN_POLLS},
                                         ResetCase{"ResetWhileCopying", RESET_BY_FEEDER, WHILE_COPYING},
                                         ResetCase{"NewFeederBetweenPolls", NEW_FEEDER_CREATES, BETWEEN_POLLS},
                                         ResetCase{"NewFeederWhileCopying", NEW_FEEDER_CREATES, WHILE_COPYING}),
                         [](const testing::TestParamInfo<ResetCase> &info) { return info.param.name; });

// The feeder stores iReadPos = 0 and then iWritePos = 0. Stalled between
// the two, the old write position would make the old bytes at data[0] look
// like a new block; the reader waits for the second store.
TEST_F(ReaderReset, ResetHalfDoneHandsOnNothingOld)
{
    std::string first = Packets(400);
    Write(first);
    reader_.maxChunk = kChunk;
    ASSERT_EQ(kChunk, StreamReader_Poll(&reader_));

    __atomic_store_n(&writer_.pShm->iReadPos, 0, __ATOMIC_RELEASE);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(0, StreamReader_Poll(&reader_));
    EXPECT_EQ(kWhole, got_.size()) << "old bytes from data[0] were handed on";
    EXPECT_EQ(1u, reader_.resets);

    __atomic_store_n(&writer_.pShm->iWritePos, 0, __ATOMIC_RELEASE);
    std::string block = Packets(200);
    Write(block);
    Drain();
    EXPECT_TRUE(got_ == first.substr(0, kWhole) + block);
}

// A writer of arbitrary bytes (plhost feed of any file) loses nothing: the
// last bytes that make no whole packet are handed on once the queue is empty.
TEST_F(ReaderReset, WriterOfAnyBytesLosesNothing)
{
    FILE *out = tmpfile();
    ASSERT_NE(nullptr, out);
    reader_.out = out;
    std::string bytes = Packets(6).substr(0, 1000);
    Write(bytes);
    Drain();
    EXPECT_EQ(1000u, reader_.ts.bytes);
    EXPECT_EQ(5 * (size_t)kTsPacketSize, got_.size()) << "the sink gets whole packets only";
    rewind(out);
    std::string stored(2000, '\0');
    stored.resize(fread(&stored[0], 1, stored.size(), out));
    EXPECT_TRUE(stored == bytes);
    fclose(out);
}

} // namespace
