#include "sim/host/stream_reader.h"

#include "sim/host/host_clock.h"

#include <string.h>

namespace {
// Big enough to empty a busy queue in a few turns.
constexpr int kReadChunk = 256 * 1024;
unsigned char s_chunk[kReadChunk];
} // namespace

void StreamReader_Init(StreamReader *r, FILE *out)
{
    memset(r, 0, sizeof *r);
    r->queue.iReadSem = -1;
    r->queue.iWriteSem = -1;
    r->out = out;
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
    int n = ShmQueue_Read(&r->queue, s_chunk, 1, kReadChunk);
    if (n <= 0)
        return 0;
    double now = HostNow();
    if (r->firstData == 0)
        r->firstData = now;
    r->lastData = now;
    TsAnalyzer_Feed(&r->ts, s_chunk, (size_t)n);
    if (r->out != nullptr)
        fwrite(s_chunk, 1, (size_t)n, r->out);
    return n;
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
            "fill=%d/%d (%.1f%%)\n",
            (unsigned long long)r->ts.bytes, (unsigned long long)r->ts.packets, mbits,
            (unsigned long long)r->ts.syncLost, (unsigned long long)r->ts.ccErrors, errors,
            fill < 0 ? 0 : fill, capacity, capacity > 0 && fill > 0 ? 100.0 * fill / capacity : 0.0);
    fflush(to);
}

void StreamReader_Close(StreamReader *r)
{
    if (r->queue.pShm != nullptr)
        ShmQueue_Close(&r->queue);
    r->queue.pShm = nullptr;
}
