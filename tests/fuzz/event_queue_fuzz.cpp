// Posts and takes on the event queue against a model of what the host must
// see: a list of at most 19 events where a post into a full queue throws the
// oldest away, and each event's text cut to 127 bytes with the rest of its
// field zero. The segment is a heap block exactly as large as the one the
// host creates, so a byte touched outside it stops the run; the spare bytes
// after the data area must stay as they were.
//
// Input: a start byte (the ring's positions begin at that many records from
// its start, so posts and takes wrap anywhere), then operations, each an
// opcode byte and its arguments (see RunOp).
#include "plproxy/PyxPlugin_com.h"

#include "fuzz_check.h"

#include <string.h>

#include <deque>
#include <memory>
#include <string>

namespace {

const int kRecord = (int)sizeof(PluginEvent);
const size_t kMaxEvents = EVTQ_DATA_SIZE / sizeof(PluginEvent) - 1; // a ring keeps one byte free
const size_t kTextMax = sizeof(((PluginEvent *)nullptr)->szText) - 1;
const int kSegment = EVTQ_DATA_SIZE + SHMQ_SEGMENT_EXTRA;
const uint8_t kSpare = 0xA5;

struct Event {
    int32_t code;
    std::string text; // as the host must read it: at most kTextMax bytes, no zero
};

struct Fixture {
    std::unique_ptr<uint8_t[]> segment{new uint8_t[kSegment]};
    ShmQueue q;
    std::deque<Event> model;
};

// What a text turns into in the record: up to its first zero byte, cut to
// the field.
std::string Stored(const std::string &text)
{
    std::string s = text.substr(0, text.find('\0'));
    return s.substr(0, kTextMax);
}

// A text of any length: bytes of the input, or a long run of one byte (the
// input is too short to spell out every long text).
std::string TextFrom(FuzzInput &in, uint8_t form)
{
    int len = 0;
    if (!in.Int16(&len))
        return std::string();
    len &= 0x7FFF;
    if (form & 1) {
        uint8_t fill = 'x';
        in.Byte(&fill);
        return std::string((size_t)len, (char)fill);
    }
    size_t got;
    const uint8_t *bytes = in.Take((size_t)len, &got);
    return std::string((const char *)bytes, got);
}

void CheckSpare(const Fixture &f, const char *op)
{
    const int dataEnd = (int)sizeof(ShmQueueHeader) + EVTQ_DATA_SIZE;
    for (int i = dataEnd; i < kSegment; ++i)
        FUZZ_CHECK(f.segment[(size_t)i] == kSpare, "%s wrote the spare byte %d of the segment", op, i - dataEnd);
}

void CheckQueued(Fixture &f, const char *op)
{
    int size = ShmQueue_GetSize(&f.q);
    FUZZ_CHECK(size == (int)f.model.size() * kRecord, "after %s: %d bytes queued, model %zu events", op, size,
               f.model.size());
    FUZZ_CHECK(EvtQ_IsEmpty(&f.q) == (f.model.empty() ? 1 : 0), "after %s: empty says %d with %zu events", op,
               EvtQ_IsEmpty(&f.q), f.model.size());
    CheckSpare(f, op);
}

// One operation; false when the input ran out. The opcode byte modulo 4:
//   0 post a code (int32 code, text)      1 post a type and a value (two int32, text)
//   2 take one event                        3 take every event
// A text is an int16 length and that many bytes, or with bit 0x10 of the
// opcode a length and one fill byte; bit 0x20 posts a null text.
bool RunOp(Fixture &f, FuzzInput &in)
{
    uint8_t op;
    if (!in.Byte(&op))
        return false;
    switch (op % 4) {
    case 0:
    case 1: {
        int32_t code = 0, type = 0, value = 0;
        if (op % 4 == 0) {
            if (!in.Int32(&code))
                return false;
        } else {
            if (!in.Int32(&type) || !in.Int32(&value))
                return false;
            code = type | value;
        }
        bool nullText = op & 0x20;
        std::string text = nullText ? std::string() : TextFrom(in, (uint8_t)(op >> 4));
        // Exactly the text and its zero on the heap: a read past it is seen.
        std::unique_ptr<char[]> bytes(new char[text.size() + 1]);
        memcpy(bytes.get(), text.data(), text.size());
        bytes[text.size()] = '\0';
        const char *arg = nullText ? nullptr : bytes.get();
        int got = op % 4 == 0 ? EvtQ_PostCode(&f.q, code, arg) : EvtQ_PostEvent(&f.q, type, value, arg);
        FUZZ_CHECK(got == kRecord, "post of code %d with a text of %zu bytes returned %d", code, text.size(), got);
        f.model.push_back({code, Stored(text)});
        if (f.model.size() > kMaxEvents)
            f.model.pop_front(); // the oldest makes room
        CheckQueued(f, "a post");
        break;
    }
    case 2:
    case 3: {
        do {
            PluginEvent ev;
            memset(&ev, 0x5A, sizeof ev);
            int got = EvtQ_ReadEvent(&f.q, &ev);
            if (f.model.empty()) {
                FUZZ_CHECK(got == 0, "take from an empty queue returned %d", got);
                break;
            }
            FUZZ_CHECK(got == kRecord, "take returned %d with %zu events queued", got, f.model.size());
            const Event want = f.model.front();
            f.model.pop_front();
            FUZZ_CHECK(ev.iCode == want.code, "took code %d, model %d", ev.iCode, want.code);
            size_t len = strnlen(ev.szText, sizeof ev.szText);
            FUZZ_CHECK(len <= kTextMax, "text of code %d has no zero in its field", ev.iCode);
            FUZZ_CHECK(std::string(ev.szText, len) == want.text, "text of code %d: %zu bytes, model %zu", ev.iCode, len,
                       want.text.size());
            for (size_t i = len; i < sizeof ev.szText; ++i)
                FUZZ_CHECK(ev.szText[i] == 0, "text of code %d: byte %zu after it is not zero", ev.iCode, i);
        } while (op % 4 == 3);
        CheckQueued(f, "a take");
        break;
    }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t start = 0;
    in.Byte(&start);
    Fixture f;
    memset(f.segment.get(), kSpare, kSegment);
    // As the host leaves a queue it created and later read up to here.
    int32_t at = (int32_t)(start % (kMaxEvents + 1)) * kRecord;
    ShmQueueHeader header = {at, at, EVTQ_DATA_SIZE};
    memcpy(f.segment.get(), &header, sizeof header);
    f.q.pShm = (ShmQueueHeader *)f.segment.get();
    f.q.iReadSem = -1;
    f.q.iWriteSem = -1;
    f.q.iShmSize = kSegment;

    while (RunOp(f, in)) {
    }
    return 0;
}
