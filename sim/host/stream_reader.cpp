#include "sim/host/stream_reader.h"

#include "sim/host/host_clock.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace {
// Big enough to empty a busy queue in a few turns.
constexpr int kReadChunk = 256 * 1024;
unsigned char s_chunk[kReadChunk];

// How long a reset may leave iWritePos at its old value. The feeder stores
// iReadPos and then iWritePos; until the second store shows, the old write
// position would make old bytes look queued from data[0]. A write position
// that never moves (the input ended right after the reset) is trusted after
// this long.
constexpr double kResetSettle = 0.2;

int32_t Load(const int32_t *word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

// Writes to the file until all is in or a write fails: a full disk shows as
// a short write first and an error on the next one. After a failure nothing
// more is written, so the file ends where the first loss is.
void Store(StreamReader *r, const uint8_t *data, size_t bytes)
{
    if (r->out == nullptr)
        return;
    r->outWanted += bytes;
    if (r->outError != 0)
        return;
    int fd = fileno(r->out);
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = write(fd, data + done, bytes - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        r->outError = n < 0 ? errno : EIO; // a write that takes nothing without saying why
        break;
    }
    r->outBytes += done;
}

void Hand(StreamReader *r, const uint8_t *data, size_t bytes)
{
    TsAnalyzer_Feed(&r->ts, data, bytes);
    Store(r, data, bytes);
    if (r->sink != nullptr && bytes % kTsPacketSize == 0)
        r->sink(r->sinkContext, data, bytes / kTsPacketSize);
}

// Hands on the whole packets of data, keeping a packet's first part until
// the rest arrives.
void Deliver(StreamReader *r, const uint8_t *data, size_t n)
{
    size_t i = 0;
    if (r->partialLen > 0) {
        size_t take = (size_t)(kTsPacketSize - r->partialLen);
        if (take > n)
            take = n;
        memcpy(r->partial + r->partialLen, data, take);
        r->partialLen += (int)take;
        i = take;
        if (r->partialLen == kTsPacketSize) {
            Hand(r, r->partial, kTsPacketSize);
            r->partialLen = 0;
        }
    }
    size_t whole = (n - i) / kTsPacketSize * kTsPacketSize;
    if (whole > 0)
        Hand(r, data + i, whole);
    i += whole;
    memcpy(r->partial + r->partialLen, data + i, n - i);
    r->partialLen += (int)(n - i);
}

// The queue was emptied under us: what we hold of a packet will never be
// completed by the bytes that follow, which start a new block at data[0].
void NoteReset(StreamReader *r, const ShmQueueHeader *h, int32_t readPos)
{
    r->resets++;
    r->droppedBytes += (uint64_t)r->partialLen;
    r->partialLen = 0;
    r->lastReadPos = readPos;
    r->resetPending = true;
    r->resetWritePos = Load(&h->iWritePos);
    r->resetSeen = HostNow();
}

} // namespace

void StreamReader_Init(StreamReader *r, FILE *out)
{
    memset(r, 0, sizeof *r);
    r->queue.iReadSem = -1;
    r->queue.iWriteSem = -1;
    r->out = out;
    r->lastReadPos = -1;
    TsAnalyzer_Init(&r->ts);
}

int StreamReader_Poll(StreamReader *r)
{
    if (r->queue.pShm == nullptr) {
        double now = HostNow();
        // Look often: an unpaced feeder fills the queue within milliseconds.
        if (now - r->lastOpenTry < 0.001)
            return 0;
        r->lastOpenTry = now;
        if (ShmQueue_Open(&r->queue, STREAM_QUEUE_KEY, -1, -1) != 0)
            return 0;
    }
    ShmQueueHeader *h = r->queue.pShm;
    int32_t cap = Load(&h->iCapacity);
    if (cap <= 0 || (int64_t)cap + (int64_t)sizeof(ShmQueueHeader) > (int64_t)r->queue.iShmSize)
        return 0;

    // Only we store iReadPos, except a reset: a different value means one.
    int32_t rp = Load(&h->iReadPos);
    if (r->lastReadPos >= 0 && rp != r->lastReadPos) {
        NoteReset(r, h, rp);
        return 0;
    }
    r->lastReadPos = rp;
    int32_t wp = Load(&h->iWritePos);
    if (r->resetPending) {
        if (wp == r->resetWritePos && wp != 0 && HostNow() - r->resetSeen < kResetSettle)
            return 0;
        r->resetPending = false;
    }
    if (Load(&h->iReadPos) != rp)
        return 0; // a reset began while we looked; the next poll sees it
    if (wp < 0 || wp >= cap || rp < 0 || rp > cap)
        return 0;

    int32_t used = wp >= rp ? wp - rp : wp + cap - rp;
    if (used == 0) {
        // A writer that does not write whole packets (plhost feed of any
        // file): its last bytes are handed on as they are.
        if (r->partialLen > 0) {
            Hand(r, r->partial, (size_t)r->partialLen);
            r->partialLen = 0;
        }
        return 0;
    }
    int32_t limit = r->maxChunk > 0 && r->maxChunk < kReadChunk ? r->maxChunk : kReadChunk;
    int32_t n = used < limit ? used : limit;
    const char *data = (const char *)h + sizeof(ShmQueueHeader);
    int32_t tail = cap - rp, newRead;
    if (rp < wp || tail >= n) {
        memcpy(s_chunk, data + rp, (size_t)n);
        newRead = rp + n;
    } else {
        memcpy(s_chunk, data + rp, (size_t)tail);
        memcpy(s_chunk + tail, data, (size_t)(n - tail));
        newRead = n - tail;
    }
    if (r->afterCopy != nullptr)
        r->afterCopy(r->afterCopyContext);

    // Without a reset the writer never enters [rp, wp), so what we copied
    // is intact. With rp at 0 a reset stores the same 0, but it also pulls
    // iWritePos back, which cannot happen otherwise while rp stays 0.
    bool overtaken = rp == 0 && Load(&h->iWritePos) < wp;
    int32_t expected = rp;
    if (overtaken || !__atomic_compare_exchange_n(&h->iReadPos, &expected, newRead, false, __ATOMIC_ACQ_REL,
                                                  __ATOMIC_ACQUIRE)) {
        r->droppedBytes += (uint64_t)n;
        NoteReset(r, h, Load(&h->iReadPos));
        return 0;
    }
    r->lastReadPos = newRead;

    double now = HostNow();
    if (r->firstData == 0)
        r->firstData = now;
    r->lastData = now;
    Deliver(r, s_chunk, (size_t)n);
    return n;
}

int StreamReader_ReportOutError(StreamReader *r, const char *path, FILE *to)
{
    if (r->outError == 0)
        return 0;
    if (!r->outReported) {
        fprintf(to, "plhost: cannot write %s: %s (%llu of %llu bytes stored)\n", path, strerror(r->outError),
                (unsigned long long)r->outBytes, (unsigned long long)r->outWanted);
        fflush(to);
        r->outReported = true;
    }
    return 1;
}

void StreamReader_PrintStats(const StreamReader *r, FILE *to)
{
    double span = r->lastData - r->firstData;
    double mbits = span > 0 ? (double)r->ts.bytes * 8 / span / 1e6 : 0;
    int fill = ShmQueue_GetSize((ShmQueue *)&r->queue);
    int capacity = r->queue.pShm ? r->queue.pShm->iCapacity : 0;
    char errors[512];
    TsAnalyzer_FormatErrors(&r->ts, errors, sizeof errors);
    fprintf(to,
            "stats: bytes=%llu packets=%llu rate=%.2f Mbit/s sync-lost=%llu cc-errors=%llu (%s) "
            "fill=%d/%d (%.1f%%) queue-resets=%llu dropped=%llu\n",
            (unsigned long long)r->ts.bytes, (unsigned long long)r->ts.packets, mbits,
            (unsigned long long)r->ts.syncLost, (unsigned long long)r->ts.ccErrors, errors,
            fill < 0 ? 0 : fill, capacity, capacity > 0 && fill > 0 ? 100.0 * fill / capacity : 0.0,
            (unsigned long long)r->resets, (unsigned long long)r->droppedBytes);
    fflush(to);
}

void StreamReader_Close(StreamReader *r)
{
    if (r->queue.pShm != nullptr)
        ShmQueue_Close(&r->queue);
    r->queue.pShm = nullptr;
}
