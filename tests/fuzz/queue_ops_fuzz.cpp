// Sequences of ring queue operations on a segment in ordinary heap memory,
// exactly as large as the handle says (so a byte touched outside it stops the
// run), against a plain model: the whole segment image, the header words in
// it, and the queued bytes as a FIFO. Header words may be overwritten between
// operations, as a faulty peer or a stale segment would; an operation must
// then fail with -1 or act as the header it sees describes (a header of
// zeros describes an empty ring with no room).
//
// Input: capacity byte, segment size byte, write and read position bytes,
// then operations, each an opcode byte and its arguments (see RunOp).
#include "plproxy/PyxPlugin_com.h"

#include "fuzz_check.h"

#include <string.h>

#include <deque>
#include <memory>
#include <vector>

namespace {

// The model's byte loops would flood the fuzzer with comparisons of its
// own; only the code under test should steer it.
#define MODEL_CODE __attribute__((no_sanitize("coverage")))

const int kHeader = (int)sizeof(ShmQueueHeader);
const int kEvent = (int)sizeof(PluginEvent);
enum Word { W_POS = 0, R_POS = 1, CAP = 2 };

// Small rings wrap often; the table adds the sizes that matter to events.
int CapacityFromByte(uint8_t b)
{
    static const int kSpecial[] = {131, 132, 133, 264, 265, 397, 1000, EVTQ_DATA_SIZE};
    return b < 248 ? b + 1 : kSpecial[b - 248];
}

// The spare bytes after the data area, or none, or a segment too small for
// the capacity the header names.
int SegmentSizeFromByte(uint8_t b, int cap)
{
    int more = b >> 2;
    switch (b & 3) {
    case 0: return cap + SHMQ_SEGMENT_EXTRA;
    case 1: return cap + kHeader;
    case 2: return cap + kHeader + more;
    default: return cap + kHeader - 1 - more < kHeader ? kHeader : cap + kHeader - 1 - more;
    }
}

struct Model {
    std::vector<uint8_t> image; // the whole segment as it must be
    std::deque<uint8_t> fifo;   // queued bytes, while the header is sound

    MODEL_CODE int32_t Get(Word w) const
    {
        int32_t v;
        memcpy(&v, image.data() + 4 * w, 4);
        return v;
    }
    MODEL_CODE void Set(Word w, int32_t v) { memcpy(image.data() + 4 * w, &v, 4); }
    MODEL_CODE uint8_t &Data(int64_t i) { return image[(size_t)(kHeader + i)]; }

    // A header of zeros counts too: an empty ring with no room.
    MODEL_CODE bool Sound() const
    {
        int64_t c = Get(CAP), w = Get(W_POS), r = Get(R_POS);
        if (c == 0 && w == 0 && r == 0)
            return true;
        return c > 0 && c + kHeader <= (int64_t)image.size() && w >= 0 && w < c && r >= 0 && r <= c;
    }
    MODEL_CODE int32_t Used() const
    {
        int32_t c = Get(CAP), w = Get(W_POS), r = Get(R_POS);
        return w >= r ? w - r : w + c - r;
    }
    // After the header changed under the queue: what it now describes.
    MODEL_CODE void Rederive()
    {
        fifo.clear();
        if (!Sound())
            return;
        int32_t c = Get(CAP), r = Get(R_POS), n = Used();
        for (int32_t i = 0; i < n; ++i)
            fifo.push_back(Data((r + i) % c));
    }

    // The FIFO holds what the header and the ring describe.
    MODEL_CODE bool Agrees()
    {
        if (!Sound())
            return true;
        int32_t c = Get(CAP), r = Get(R_POS);
        if ((size_t)Used() != fifo.size())
            return false;
        for (size_t i = 0; i < fifo.size(); ++i)
            if (fifo[i] != Data((r + (int64_t)i) % c))
                return false;
        return true;
    }

    MODEL_CODE int Write(const uint8_t *src, int len)
    {
        if (len < 0 || (src == nullptr && len > 0) || !Sound())
            return -1;
        int32_t c = Get(CAP), w = Get(W_POS);
        if (len > c - 1 - Used())
            return -2;
        for (int i = 0; i < len; ++i) {
            Data((w + i) % c) = src[i];
            fifo.push_back(src[i]);
        }
        int32_t nw = w + len;
        Set(W_POS, nw >= c ? nw - c : nw);
        return len;
    }

    MODEL_CODE int Read(uint8_t *dst, int minLen, int maxLen)
    {
        if (minLen < 0 || maxLen < 0 || (dst == nullptr && maxLen > 0) || !Sound())
            return -1;
        int32_t c = Get(CAP), r = Get(R_POS);
        if (Get(W_POS) == r)
            return 0;
        int32_t n = Used();
        if (n < minLen)
            return 0;
        if (n > maxLen)
            n = maxLen;
        for (int32_t i = 0; i < n; ++i) {
            dst[i] = Data((r + i) % c);
            FUZZ_CHECK(!fifo.empty() && fifo.front() == dst[i], "model: ring and FIFO disagree");
            fifo.pop_front();
        }
        if (n > 0) // a read that ends at the end of the area leaves cap
            Set(R_POS, r + n > c ? r + n - c : r + n);
        return n;
    }

    MODEL_CODE int Reset()
    {
        Set(R_POS, 0);
        Set(W_POS, 0);
        fifo.clear();
        return 0;
    }

    MODEL_CODE int Post(const PluginEvent &event)
    {
        bool discardedNothing = false;
        for (;;) {
            int written = Write((const uint8_t *)&event, kEvent);
            if (written != -2)
                return written;
            if (discardedNothing) // a header that never lets a record in
                return -2;
            uint8_t scratch[sizeof(PluginEvent)];
            discardedNothing = Read(scratch, kEvent, kEvent) <= 0;
        }
    }
};

struct Fixture {
    std::unique_ptr<uint8_t[]> segment;
    int size;
    ShmQueue q;
    Model model;
    uint8_t next = 0; // bytes written are a running count

    void CheckSame(const char *op)
    {
        FUZZ_CHECK(memcmp(segment.get(), model.image.data(), (size_t)size) == 0,
                   "%s: segment differs from the model (header w=%d r=%d cap=%d, model w=%d r=%d cap=%d)", op,
                   q.pShm->iWritePos, q.pShm->iReadPos, q.pShm->iCapacity, model.Get(W_POS), model.Get(R_POS),
                   model.Get(CAP));
    }
};

// A running count, so every byte read back tells where it came from; past
// the largest segment the input can ask for, one filler value is enough.
MODEL_CODE void FillBlock(uint8_t *block, int len, uint8_t *next)
{
    const int kLargestSegment = 4096;
    int counted = len < kLargestSegment ? len : kLargestSegment;
    for (int i = 0; i < counted; ++i)
        block[i] = (*next)++;
    if (len > counted)
        memset(block + counted, 0xEE, (size_t)(len - counted));
}

void CheckResult(const char *op, int got, int want, const Model &m)
{
    FUZZ_CHECK(got == want, "%s: result %d, model %d (header w=%d r=%d cap=%d)", op, got, want, m.Get(W_POS),
               m.Get(R_POS), m.Get(CAP));
}

// What a null handle and one that is not attached must give, whatever the
// arguments.
void CheckDetached(int len, int minLen, int maxLen)
{
    ShmQueue loose = {nullptr, -1, -1, 0};
    uint8_t buf[sizeof(PluginEvent)] = {0};
    PluginEvent ev;
    len = len < 0 ? len : len % (int)sizeof buf;
    maxLen = maxLen < 0 ? maxLen : maxLen % (int)sizeof buf;
    for (ShmQueue *q : {(ShmQueue *)nullptr, &loose}) {
        FUZZ_CHECK(ShmQueue_Write(q, buf, len) == -1, "write on a detached handle");
        FUZZ_CHECK(ShmQueue_WriteLocked(q, buf, len) == -1, "locked write on a detached handle");
        FUZZ_CHECK(ShmQueue_Read(q, buf, minLen, maxLen) == -1, "read on a detached handle");
        FUZZ_CHECK(ShmQueue_ReadLocked(q, buf, minLen, maxLen) == -1, "locked read on a detached handle");
        FUZZ_CHECK(ShmQueue_GetSize(q) == -1, "size of a detached handle");
        FUZZ_CHECK(ShmQueue_ResetByWriter(q) == -1, "writer's reset of a detached handle");
        FUZZ_CHECK(ShmQueue_ResetByReader(q) == -1, "reader's reset of a detached handle");
        FUZZ_CHECK(EvtQ_ReadEvent(q, &ev) == -1, "event read on a detached handle");
        FUZZ_CHECK(EvtQ_PostCode(q, len, "x") == -1, "post on a detached handle");
        FUZZ_CHECK(EvtQ_IsEmpty(q) == 0, "a detached handle counts as empty");
    }
}

// One operation; false when the input ran out before its arguments. The
// opcode byte modulo 11 picks it; bit 0x80 takes the locked variant (the
// type-and-value form for a post), bit 0x40 a null buffer:
//   0 write (int16 length)         1 read (int16 min, int16 max)
//   2 writer's reset               3 reader's reset
//   4 size                         5 set a header word (word byte, int32)
//   6 step a header word (word byte, int8 step)
//   7 post (int32 code, length byte, text)   8 take one event
//   9 is empty                    10 detached handles (three int16)
bool RunOp(Fixture &f, FuzzInput &in)
{
    uint8_t code;
    if (!in.Byte(&code))
        return false;
    bool locked = code & 0x80, nullBuffer = code & 0x40;
    ShmQueue *q = &f.q;
    Model &m = f.model;
    switch (code % 11) {
    case 0: { // write len bytes
        int len;
        if (!in.Int16(&len))
            return false;
        // Exactly len bytes on the heap: reading past the block is caught.
        std::unique_ptr<uint8_t[]> block(new uint8_t[len > 0 ? len : 1]);
        FillBlock(block.get(), len, &f.next);
        const uint8_t *src = nullBuffer ? nullptr : block.get();
        int want = m.Write(src, len);
        int got = locked ? ShmQueue_WriteLocked(q, src, len) : ShmQueue_Write(q, src, len);
        CheckResult(locked ? "locked write" : "write", got, want, m);
        f.CheckSame("write");
        break;
    }
    case 1: { // read between min and max bytes
        int minLen, maxLen;
        if (!in.Int16(&minLen) || !in.Int16(&maxLen))
            return false;
        size_t room = maxLen > 0 ? (size_t)maxLen : 1;
        std::unique_ptr<uint8_t[]> got(new uint8_t[room]), want(new uint8_t[room]);
        uint8_t *dst = nullBuffer ? nullptr : got.get();
        int wantN = m.Read(nullBuffer ? nullptr : want.get(), minLen, maxLen);
        int gotN = locked ? ShmQueue_ReadLocked(q, dst, minLen, maxLen) : ShmQueue_Read(q, dst, minLen, maxLen);
        CheckResult(locked ? "locked read" : "read", gotN, wantN, m);
        FUZZ_CHECK(gotN <= 0 || memcmp(got.get(), want.get(), (size_t)gotN) == 0, "read: bytes differ from the model");
        f.CheckSame("read");
        break;
    }
    case 2:
        FUZZ_CHECK(ShmQueue_ResetByWriter(q) == m.Reset(), "writer's reset");
        f.CheckSame("writer's reset");
        break;
    case 3:
        FUZZ_CHECK(ShmQueue_ResetByReader(q) == m.Reset(), "reader's reset");
        f.CheckSame("reader's reset");
        break;
    case 4:
        CheckResult("size", ShmQueue_GetSize(q), m.Sound() ? m.Used() : -1, m);
        f.CheckSame("size");
        break;
    case 5:
    case 6: { // a header word set to a value, or moved by a small step
        uint8_t which;
        int32_t value;
        if (!in.Byte(&which))
            return false;
        Word w = (Word)(which % 3);
        if (code % 11 == 5) {
            if (!in.Int32(&value))
                return false;
        } else {
            uint8_t step;
            if (!in.Byte(&step))
                return false;
            value = (int32_t)(uint32_t)((int64_t)m.Get(w) + (int8_t)step);
        }
        m.Set(w, value);
        memcpy(f.segment.get() + 4 * w, &value, 4);
        m.Rederive();
        break;
    }
    case 7: { // post an event
        int32_t eventCode;
        uint8_t textLen;
        if (!in.Int32(&eventCode) || !in.Byte(&textLen))
            return false;
        size_t n;
        const uint8_t *bytes = in.Take(textLen, &n);
        std::unique_ptr<char[]> text(new char[n + 1]);
        memcpy(text.get(), bytes, n);
        text[n] = '\0';
        PluginEvent ev;
        memset(&ev, 0, sizeof ev);
        ev.iCode = eventCode;
        size_t len = strlen(text.get());
        memcpy(ev.szText, text.get(), len < 127 ? len : 127);
        int want = m.Post(ev);
        // The same record from a type and a value ORed together.
        int got = locked ? EvtQ_PostEvent(q, eventCode & ~0xff, eventCode & 0xff, text.get())
                         : EvtQ_PostCode(q, eventCode, text.get());
        CheckResult(locked ? "post of type and value" : "post", got, want, m);
        f.CheckSame("post");
        break;
    }
    case 8: { // take one event
        std::unique_ptr<PluginEvent> got(new PluginEvent), want(new PluginEvent);
        int wantN = m.Read((uint8_t *)want.get(), kEvent, kEvent);
        int gotN = EvtQ_ReadEvent(q, got.get());
        CheckResult("event read", gotN, wantN, m);
        FUZZ_CHECK(gotN <= 0 || memcmp(got.get(), want.get(), sizeof(PluginEvent)) == 0, "event read: record differs");
        f.CheckSame("event read");
        break;
    }
    case 9:
        CheckResult("is empty", EvtQ_IsEmpty(q), m.Sound() && m.Used() < kEvent ? 1 : 0, m);
        f.CheckSame("is empty");
        break;
    default: {
        int len, minLen, maxLen;
        if (!in.Int16(&len) || !in.Int16(&minLen) || !in.Int16(&maxLen))
            return false;
        CheckDetached(len, minLen, maxLen);
        break;
    }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t capByte = 0, sizeByte = 0, wByte = 0, rByte = 0;
    in.Byte(&capByte);
    in.Byte(&sizeByte);
    in.Byte(&wByte);
    in.Byte(&rByte);
    int cap = CapacityFromByte(capByte);

    Fixture f;
    f.size = SegmentSizeFromByte(sizeByte, cap);
    f.segment.reset(new uint8_t[(size_t)f.size]);
    for (int i = 0; i < f.size; ++i)
        f.segment[(size_t)i] = (uint8_t)(i * 31 + 17);
    ShmQueueHeader header = {wByte % cap, rByte % (cap + 1), cap};
    memcpy(f.segment.get(), &header, sizeof header);
    f.q.pShm = (ShmQueueHeader *)f.segment.get();
    f.q.iReadSem = -1;
    f.q.iWriteSem = -1;
    f.q.iShmSize = f.size;
    f.model.image.assign(f.segment.get(), f.segment.get() + f.size);
    f.model.Rederive();

    while (RunOp(f, in)) {
    }
    // Once a run, as it walks the whole ring: the model kept its own books.
    FUZZ_CHECK(f.model.Agrees(), "model: FIFO lost track of the ring");
    return 0;
}
