#include "sim/dvblast/ts_input.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr unsigned char kSync = 0x47;

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void SleepUntil(double when)
{
    double left = when - Now();
    if (left > 0)
        usleep((useconds_t)(left * 1e6));
}

size_t Buffered(const TsInput *in) { return in->end - in->start; }

// Reads what is there now, until want bytes are buffered or the buffer is
// full. Notes the end of the input.
void Fill(TsInput *in, size_t want)
{
    if (want > sizeof in->buf)
        want = sizeof in->buf;
    if (in->start > 0 && sizeof in->buf - in->start < want) {
        memmove(in->buf, in->buf + in->start, Buffered(in));
        in->end -= in->start;
        in->start = 0;
    }
    while (Buffered(in) < want && in->end < sizeof in->buf) {
        ssize_t n = read(in->fd, in->buf + in->end, sizeof in->buf - in->end);
        if (n > 0) {
            in->end += (size_t)n;
            in->atEnd = false;
            continue;
        }
        if (n == 0) {
            in->atEnd = true;
            in->endSeen = true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
}

// How many of the packets starting at at, at + 188 and at + 376 begin with
// 0x47, counting from the first and stopping at the first that does not;
// a position not buffered yet counts as a 0x47 (nothing says otherwise).
int SyncRun(const TsInput *in, size_t at, int most)
{
    int run = 0;
    for (size_t pos = at; run < most; pos += kTsInputPacket, ++run)
        if (pos < in->end && in->buf[pos] != kSync)
            break;
    return run;
}

// A 0x47 is a packet start only when the next packet's 0x47 confirms it,
// wherever that byte is buffered: a 0x47 among garbage right where the next
// packet should begin (say 47 00 47 between two packets) would otherwise
// take the head of the real packet and lose its tail.
//
// Out of sync the next two packets must confirm it: a 0x47 inside a payload
// or among garbage rarely passes that. In sync one suffices; and a packet
// followed by garbage (its next packet's first byte is no 0x47) still
// counts when no start within its 188 bytes passes the out-of-sync test,
// since then nothing better explains those bytes than the packet that the
// last one's end announced.
bool PacketStartsAt(const TsInput *in, size_t at)
{
    if (in->buf[at] != kSync)
        return false;
    if (!in->inSync)
        return SyncRun(in, at, 3) == 3;
    if (SyncRun(in, at, 2) == 2)
        return true;
    for (size_t k = at + 1; k < at + kTsInputPacket; ++k)
        if (SyncRun(in, k, 3) == 3 && k + 2 * kTsInputPacket < in->end)
            return false;
    return true;
}

// Bytes from a packet start that decide it: the packet and the two after
// it, enough to confirm it out of sync and to test every start inside it.
constexpr size_t kLookAhead = 3 * kTsInputPacket;

int Extract(TsInput *in, unsigned char *out, int count)
{
    int taken = 0;
    while (taken < count) {
        // Decide on what the input holds, not on where the buffer happens
        // to end (garbage may have used up what was read ahead). Fill takes
        // only what is there now; it never waits.
        if (Buffered(in) < kLookAhead)
            Fill(in, kLookAhead);
        if (Buffered(in) < (size_t)kTsInputPacket)
            break;
        if (!PacketStartsAt(in, in->start)) {
            in->inSync = false;
            in->start++;
            in->skipped++;
            continue;
        }
        memcpy(out + (size_t)taken * kTsInputPacket, in->buf + in->start, kTsInputPacket);
        in->start += kTsInputPacket;
        in->inSync = true;
        ++taken;
    }
    return taken;
}

// Packets the pace allows now, at most max; sets *wake to when more are due.
int Allowed(TsInput *in, int max, double now, double *wake)
{
    *wake = now;
    if (in->bitRate <= 0)
        return max;
    if (in->origin == 0) {
        in->origin = now;
        in->lastDelivery = now;
    }
    double perPacket = kTsInputPacket * 8.0 / in->bitRate;
    uint64_t due = (uint64_t)((now - in->origin) / perPacket);
    // After a stall of more than a second (no input for a while) start the
    // pace over instead of delivering the backlog in one burst.
    uint64_t perSecond = (uint64_t)(1.0 / perPacket);
    if (due > in->paced + (perSecond > 2 * (uint64_t)max ? perSecond : 2 * (uint64_t)max)) {
        in->origin = now;
        in->paced = 0;
        due = 0;
    }
    uint64_t ready = due > in->paced ? due - in->paced : 0;
    int allowed = ready > (uint64_t)max ? max : (int)ready;
    // Gather a batch, as a device's input delivers in blocks, so that a
    // paced stream does not make the caller turn once per packet.
    if (allowed < max && now - in->lastDelivery < kTsInputBatchWait) {
        double full = in->origin + (double)(in->paced + (uint64_t)max) * perPacket;
        double batch = in->lastDelivery + kTsInputBatchWait;
        *wake = full < batch ? full : batch;
        return 0;
    }
    if (allowed == 0)
        *wake = in->origin + (double)(in->paced + 1) * perPacket;
    return allowed;
}

} // namespace

void TsInput_Reset(TsInput *in)
{
    memset(in, 0, offsetof(TsInput, buf));
    in->fd = -1;
    in->inSync = true;
}

int TsInput_Open(TsInput *in, const char *path, double bitRate, int maxPerRead)
{
    TsInput_Reset(in);
    in->bitRate = bitRate > 0 ? bitRate : 0;
    in->maxPerRead = maxPerRead > 0 ? maxPerRead : 0;
    if (path == nullptr || *path == '\0')
        return -1;
    in->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    return in->fd < 0 ? -1 : 0;
}

int TsInput_Read(TsInput *in, unsigned char *out, int maxPackets)
{
    double deadline = Now() + kTsInputMaxWait;
    if (maxPackets <= 0 || out == nullptr)
        return 0;
    if (in->maxPerRead > 0 && maxPackets > in->maxPerRead)
        maxPackets = in->maxPerRead;
    if (in->fd < 0) {
        SleepUntil(deadline);
        return 0;
    }
    for (;;) {
        double now = Now(), wake;
        int allowed = Allowed(in, maxPackets, now, &wake);
        if (allowed > 0) {
            // Two packets more than taken, to check the sync of the last ones.
            Fill(in, (size_t)(allowed + 2) * kTsInputPacket);
            int n = Extract(in, out, allowed);
            if (n > 0) {
                in->delivered += (uint64_t)n;
                in->paced += (uint64_t)n;
                in->lastDelivery = now;
                in->lastRead = n;
                return n;
            }
        }
        if (now >= deadline)
            return 0;
        if (allowed == 0) { // the pace holds the next packets back
            SleepUntil(wake < deadline ? wake : deadline);
            continue;
        }
        if (in->atEnd) {
            // The end of a file, or a FIFO without a writer: wait and look
            // again on the next call (a writer may come).
            in->atEnd = false;
            SleepUntil(deadline);
            return 0;
        }
        struct pollfd pfd = {in->fd, POLLIN, 0};
        int ms = (int)((deadline - now) * 1000) + 1;
        if (poll(&pfd, 1, ms) < 0 && errno != EINTR)
            SleepUntil(deadline);
    }
}

void TsInput_Close(TsInput *in)
{
    if (in->fd >= 0)
        close(in->fd);
    in->fd = -1;
}
