// The ring's rules, driven on a header in ordinary memory: a table of
// (capacity, positions, operation) -> result, new positions and bytes.
#include "plproxy/PyxPlugin_com.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace {

// Builds a queue segment image in a vector: the header sits at the front and the data area follows
// it. The vector is filled with '.' so that any byte a call did not store stays visible. The
// handle gets no semaphores (-1) and takes its iShmSize from the vector's size.
struct FakeSegment {
    std::vector<char> bytes;
    ShmQueue q;

    FakeSegment(int capacity, int writePos, int readPos, int segmentSize = -1)
    {
        // By default the segment is exactly capacity plus SHMQ_SEGMENT_EXTRA bytes. Callers pass a
        // smaller size when the header's capacity must claim more than the segment holds.
        if (segmentSize < 0)
            segmentSize = capacity + SHMQ_SEGMENT_EXTRA;
        // The vector must be sized before header() is used, and it must never be resized
        // afterwards, because both header() and q.pShm point into its storage.
        bytes.assign((size_t)segmentSize, '.');
        header()->iCapacity = capacity;
        header()->iWritePos = writePos;
        header()->iReadPos = readPos;
        q.pShm = header();
        q.iReadSem = -1;
        q.iWriteSem = -1;
        q.iShmSize = segmentSize;
    }
    ShmQueueHeader *header() { return (ShmQueueHeader *)bytes.data(); }
    // Positions in the case tables are indices into this area, which starts right after the
    // header.
    char *data() { return bytes.data() + sizeof(ShmQueueHeader); }
    // Copies len bytes of the data area from index pos, so a test can check where written bytes
    // landed.
    std::string at(int pos, int len) { return std::string(data() + pos, (size_t)len); }
};

// Repeats a..z so that every byte of a block or ring shows its own index. For example, Pattern(28)
// ends in "ab".
std::string Pattern(int len)
{
    std::string s;
    for (int i = 0; i < len; ++i)
        s += (char)('a' + i % 26);
    return s;
}

// cap, w and r are the header before the call, len is the block length passed in, and result and
// newW are the return value and the write position afterwards.
struct WriteCase {
    const char *name;
    int cap, w, r, len;
    int result, newW;
    // Where the block's bytes must land: (data index, count) pairs.
    int firstAt, firstLen, secondLen;
};

// Example "wraps_ten_then_four": with cap 100, w 90 and r 5, 14 bytes put 10 at 90..99 and 4 at
// 0..3, leaving w at 4. A new queue of 100 takes 99 bytes but not 100, and w 4 against r 5 refuses
// even 1 byte, so one byte always stays free. A write that ends at the area's end sets w to 0, not
// 100. r at 100 counts as 0, so 30..99 leaves 69 free. -2 means no room, and -1 means invalid
// arguments or header.
const WriteCase kWrites[] = {
    {"new_queue_cap_minus_one_fits", 100, 0, 0, 99, 99, 99, 0, 99, 0},
    {"new_queue_full_cap_refused", 100, 0, 0, 100, -2, 0, 0, 0, 0},
    {"wraps_ten_then_four", 100, 90, 5, 14, 14, 4, 90, 10, 4},
    {"after_wrap_one_byte_refused", 100, 4, 5, 1, -2, 4, 0, 0, 0},
    {"end_of_area_with_read_at_zero_refused", 100, 60, 0, 40, -2, 60, 0, 0, 0},
    {"end_of_area_with_room_wraps_to_zero", 100, 60, 10, 40, 40, 0, 60, 40, 0},
    {"read_pos_at_cap_counts_from_zero", 100, 30, 100, 69, 69, 99, 30, 69, 0},
    {"read_pos_at_cap_full_refused", 100, 30, 100, 70, -2, 30, 0, 0, 0},
    {"zero_length_changes_nothing", 100, 7, 3, 0, 0, 7, 0, 0, 0},
    {"negative_length_refused", 100, 7, 3, -1, -1, 7, 0, 0, 0},
    {"capacity_larger_than_segment_refused", 100, 0, 0, 10, -1, 0, 0, 0, 0},
    {"write_pos_out_of_range_refused", 100, 100, 0, 10, -1, 100, 0, 0, 0},
    {"read_pos_negative_refused", 100, 0, -1, 10, -1, 0, 0, 0, 0},
    {"write_pos_negative_refused", 100, -1, 0, 10, -1, -1, 0, 0, 0},
    // A header of zeros: a new segment, or a queue of capacity 0. No room.
    {"all_zero_header_has_no_room", 0, 0, 0, 1, -2, 0, 0, 0, 0},
    {"all_zero_header_refuses_even_empty_block", 0, 0, 0, 0, -2, 0, 0, 0, 0},
    {"all_zero_header_negative_length_refused", 0, 0, 0, -1, -1, 0, 0, 0, 0},
    {"capacity_zero_with_write_pos_refused", 0, 1, 0, 1, -1, 1, 0, 0, 0},
    {"capacity_zero_with_read_pos_refused", 0, 0, 1, 1, -1, 0, 0, 0, 0},
    {"capacity_negative_refused", -1, 0, 0, 1, -1, 0, 0, 0, 0},
};

TEST(ShmQueueRules, Write)
{
    for (const WriteCase &c : kWrites) {
        SCOPED_TRACE(c.name);
        // Only this case needs a segment (50 bytes) smaller than its capacity (100), so it is
        // picked out by name.
        bool shrunk = strcmp(c.name, "capacity_larger_than_segment_refused") == 0;
        // For a negative capacity the default size would fall below SHMQ_SEGMENT_EXTRA, so that
        // size is passed as is.
        FakeSegment seg(c.cap, c.w, c.r, shrunk ? 50 : c.cap < 0 ? SHMQ_SEGMENT_EXTRA : -1);
        // A negative length still reaches the call as c.len; only the block built here is empty.
        std::string block = Pattern(c.len > 0 ? c.len : 0);
        // This snapshot lets refused and empty writes prove that they stored nothing at all.
        std::vector<char> before = seg.bytes;

        EXPECT_EQ(c.result, ShmQueue_Write(&seg.q, block.data(), c.len));
        EXPECT_EQ(c.newW, seg.header()->iWritePos);
        // A write never moves the read position, in any case.
        EXPECT_EQ(c.r, seg.header()->iReadPos);
        if (c.result > 0) {
            EXPECT_EQ(block.substr(0, (size_t)c.firstLen), seg.at(c.firstAt, c.firstLen));
            // The rest of the block must sit at index 0. When secondLen is 0, both sides are empty
            // strings.
            EXPECT_EQ(block.substr((size_t)c.firstLen), seg.at(0, c.secondLen));
        } else {
            // Refused or empty: not one byte of the segment changed, header
            // included (apart from nothing).
            EXPECT_TRUE(before == seg.bytes);
        }
    }
}

// Mirrors WriteCase. Here minLen and maxLen bound the read, and newR is the read position
// afterwards.
struct ReadCase {
    const char *name;
    int cap, w, r, minLen, maxLen;
    int result, newR;
    int firstAt, firstLen, secondLen;
};

// Example "wrapped_takes_tail_then_head": with r 90 and w 4, the read takes 90..99 and then 0..3,
// returning 14 with r at 4. A read that ends exactly at 100 leaves r at 100 rather than 0. With 20
// bytes queued, a minimum of 21 returns 0 and moves nothing.
const ReadCase kReads[] = {
    {"empty_queue", 100, 0, 0, 0, 50, 0, 0, 0, 0, 0},
    {"takes_all_it_may", 100, 30, 10, 1, 50, 20, 30, 10, 20, 0},
    {"max_smaller_than_queued", 100, 30, 10, 1, 5, 5, 15, 10, 5, 0},
    {"min_greater_than_queued", 100, 30, 10, 21, 50, 0, 10, 0, 0, 0},
    {"wrapped_takes_tail_then_head", 100, 4, 90, 1, 99, 14, 4, 90, 10, 4},
    {"ends_exactly_at_end_leaves_cap", 100, 4, 90, 1, 10, 10, 100, 90, 10, 0},
    {"read_pos_at_cap_starts_at_zero", 100, 4, 100, 1, 99, 4, 4, 0, 0, 4},
    {"negative_min_refused", 100, 30, 10, -1, 50, -1, 10, 0, 0, 0},
    {"negative_max_refused", 100, 30, 10, 0, -1, -1, 10, 0, 0, 0},
    {"read_pos_past_cap_refused", 100, 30, 101, 0, 50, -1, 101, 0, 0, 0},
    {"write_pos_negative_refused", 100, -1, 10, 0, 50, -1, 10, 0, 0, 0},
    {"all_zero_header_is_empty", 0, 0, 0, 0, 50, 0, 0, 0, 0, 0},
    {"all_zero_header_min_above_zero", 0, 0, 0, 1, 50, 0, 0, 0, 0, 0},
    {"capacity_zero_with_write_pos_refused", 0, 1, 0, 0, 50, -1, 0, 0, 0, 0},
    {"capacity_negative_refused", -1, 0, 0, 0, 50, -1, 0, 0, 0, 0},
};

TEST(ShmQueueRules, Read)
{
    for (const ReadCase &c : kReads) {
        SCOPED_TRACE(c.name);
        FakeSegment seg(c.cap, c.w, c.r, c.cap < 0 ? SHMQ_SEGMENT_EXTRA : -1);
        // The ring holds the pattern and out is prefilled with '#', so both the bytes returned and
        // any overrun can be checked.
        std::string ring = Pattern(c.cap > 0 ? c.cap : 0);
        memcpy(seg.data(), ring.data(), ring.size());
        std::vector<char> out(200, '#');

        EXPECT_EQ(c.result, ShmQueue_Read(&seg.q, out.data(), c.minLen, c.maxLen));
        EXPECT_EQ(c.newR, seg.header()->iReadPos);
        EXPECT_EQ(c.w, seg.header()->iWritePos);
        // Refused and empty reads have all-zero offsets, so the expected text is empty and only
        // out[0] is checked for '#'.
        std::string want = ring.substr((size_t)c.firstAt, (size_t)c.firstLen) +
                           ring.substr(0, (size_t)c.secondLen);
        EXPECT_EQ(want, std::string(out.data(), want.size()));
        EXPECT_EQ('#', out[want.size()]) << "read past the bytes it returned";
    }
}

// Reading 10 bytes from 90 with w 4 leaves r at 100. The size still comes out as 4 because r at
// the capacity counts from 0.
TEST(ShmQueueRules, SizeAfterReadEndingAtCapIsWritePos)
{
    FakeSegment seg(100, 4, 90);
    char out[100];
    ASSERT_EQ(10, ShmQueue_Read(&seg.q, out, 10, 10));
    EXPECT_EQ(100, seg.header()->iReadPos);
    EXPECT_EQ(4, ShmQueue_GetSize(&seg.q));
}

TEST(ShmQueueRules, ResetsEmptyTheQueue)
{
    // Each reset runs on a fresh segment with w 40 and r 70, and must zero both positions.
    for (int (*reset)(ShmQueue *) : {ShmQueue_ResetByWriter, ShmQueue_ResetByReader}) {
        FakeSegment seg(100, 40, 70);
        EXPECT_EQ(0, reset(&seg.q));
        EXPECT_EQ(0, seg.header()->iWritePos);
        EXPECT_EQ(0, seg.header()->iReadPos);
        EXPECT_EQ(0, ShmQueue_GetSize(&seg.q));
    }
}

TEST(ShmQueueRules, AllZeroHeaderIsAnEmptyQueueWithNoRoom)
{
    // What a host sees when it opens the queue between the owner's shmget
    // and its header store, or a queue created with capacity 0.
    FakeSegment seg(0, 0, 0, SHMQ_SEGMENT_EXTRA);
    // On this header every call either reads or refuses. The resets store zeros over zeros, so the
    // bytes still compare equal afterwards.
    std::vector<char> before = seg.bytes;
    PluginEvent event;
    EXPECT_EQ(0, ShmQueue_GetSize(&seg.q));
    EXPECT_EQ(1, EvtQ_IsEmpty(&seg.q));
    EXPECT_EQ(0, EvtQ_ReadEvent(&seg.q, &event));
    EXPECT_EQ(-2, EvtQ_PostCode(&seg.q, 1, "x")) << "no room, even after a discard";
    EXPECT_TRUE(before == seg.bytes);
    EXPECT_EQ(0, ShmQueue_ResetByWriter(&seg.q));
    EXPECT_EQ(0, ShmQueue_ResetByReader(&seg.q));
    EXPECT_TRUE(before == seg.bytes);
}

TEST(ShmQueueRules, UnattachedNullAndHandMadeHandlesFail)
{
    // Has a null segment pointer and iShmSize 0.
    ShmQueue detached = {nullptr, -1, -1, 0};
    // Points at a sound header but was never attached by Create or Open:
    // nothing says how far the memory behind it reaches.
    FakeSegment seg(100, 40, 70);
    ShmQueue byHand = {seg.header(), -1, -1, 0};
    std::vector<char> before = seg.bytes;
    char buf[4] = {0};
    // This covers a null handle pointer, a null segment pointer, and a size of 0. Every call
    // returns -1, except EvtQ_IsEmpty, which returns 0 for these handles.
    for (ShmQueue *q : {(ShmQueue *)nullptr, &detached, &byHand}) {
        EXPECT_EQ(-1, ShmQueue_Write(q, buf, 1));
        EXPECT_EQ(-1, ShmQueue_WriteLocked(q, buf, 1));
        EXPECT_EQ(-1, ShmQueue_Read(q, buf, 0, 1));
        EXPECT_EQ(-1, ShmQueue_ReadLocked(q, buf, 0, 1));
        EXPECT_EQ(-1, ShmQueue_GetSize(q));
        EXPECT_EQ(-1, ShmQueue_ResetByWriter(q));
        EXPECT_EQ(-1, ShmQueue_ResetByReader(q));
        EXPECT_EQ(0, EvtQ_IsEmpty(q));
        EXPECT_EQ(-1, EvtQ_PostCode(q, 1, "x"));
    }
    EXPECT_TRUE(before == seg.bytes) << "a handle made by hand had a byte stored through it";
    // Close never fails; shmdt refuses memory that is no attached segment.
    EXPECT_EQ(0, ShmQueue_Close(&byHand));
    EXPECT_TRUE(before == seg.bytes);
}

TEST(ShmQueueRules, CorruptHeaderNeverReachesPastTheSegment)
{
    // The peer claims a capacity far beyond the segment we attached.
    FakeSegment seg(1 << 30, 0, 0, 200);
    char buf[64] = {0};
    EXPECT_EQ(-1, ShmQueue_Write(&seg.q, buf, sizeof buf));
    EXPECT_EQ(-1, ShmQueue_Read(&seg.q, buf, 0, sizeof buf));
    EXPECT_EQ(-1, ShmQueue_GetSize(&seg.q));
    EXPECT_EQ(-1, EvtQ_PostCode(&seg.q, 1, "x"));
}

TEST(ShmQueueRules, PostThatCannotFitEvenAfterDiscardEnds)
{
    // A ring too small for one record: the discard finds nothing to take,
    // so the post gives up with -2 instead of spinning for ever.
    FakeSegment seg(100, 0, 0);
    EXPECT_EQ(-2, EvtQ_PostCode(&seg.q, 7, "too big"));
    // The write position does not move, so the failed post stored nothing.
    EXPECT_EQ(0, seg.header()->iWritePos);
}

} // namespace

// Declared with C linkage because its definition is compiled as C. The test passes only if that
// code returns 127, written here as -1 + 128.
extern "C" int plx_c_header_check(void);

TEST(ChiefHeader, CompilesAsC)
{
    EXPECT_EQ(-1 + 128, plx_c_header_check());
}
