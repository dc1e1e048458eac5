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

// What the bytes read so far say about a packet start.
enum class Start { Yes, No, NotYet };

// Whether the packets starting at at, at + 188, ... (count of them) all
// begin with 0x47. A position not read yet says nothing: NotYet, unless a
// buffered position already says No; at the end of the input there is
// nothing more to wait for, and the bytes read decide alone.
Start SyncRun(const TsInput *in, size_t at, int count)
{
    bool missing = false;
    for (size_t pos = at; count > 0; pos += kTsInputPacket, --count) {
        if (pos >= in->end)
            missing = true;
        else if (in->buf[pos] != kSync)
            return Start::No;
    }
    return missing && !in->atEnd ? Start::NotYet : Start::Yes;
}

int PidAt(const TsInput *in, size_t at) { return (in->buf[at + 1] & 0x1f) << 8 | in->buf[at + 2]; }

// Whether a packet at at would carry a PID that a delivered packet carried
// (true before the first packet: nothing to tell it by yet).
bool KnownPid(const TsInput *in, size_t at)
{
    if (in->delivered == 0)
        return true;
    if (at + 2 >= in->end)
        return false;
    int pid = PidAt(in, at);
    return (in->pidSeen[pid / 8] >> (pid % 8) & 1) != 0;
}

// A 0x47 is a packet start only once the next packet's 0x47 has been read
// and confirms it: a 0x47 among garbage right where the next packet should
// begin (say 47 00 47 between two packets, or a cut packet) would otherwise
// take the head of the real packet and lose its tail.
//
// Out of sync the next two packets must confirm it: a 0x47 inside a payload
// or among garbage rarely passes that. In sync one suffices; and a packet
// followed by garbage (its next packet's first byte is no 0x47) still
// counts unless a 0x47 within its 188 bytes is the better start: confirmed
// by the next two packets, or by the next one when it carries a PID the
// stream carries. One confirmation is all that a real packet between two
// damages has, and its head must not go out as the tail of garbage; the PID
// keeps a 0x47 in the payload of a packet followed by garbage full of 0x47
// from passing as well, which sync bytes alone cannot tell from that.
Start PacketStartsAt(const TsInput *in, size_t at)
{
    if (in->buf[at] != kSync)
        return Start::No;
    if (!in->inSync)
        return SyncRun(in, at, 3);
    Start next = SyncRun(in, at, 2);
    if (next != Start::No)
        return next;
    Start verdict = Start::Yes;
    for (size_t k = at + 1; k < at + kTsInputPacket; ++k) {
        Start inner = SyncRun(in, k, 2);
        if (inner == Start::Yes && !KnownPid(in, k))
            inner = SyncRun(in, k, 3);
        if (inner == Start::Yes)
            return Start::No;
        if (inner == Start::NotYet)
            verdict = Start::NotYet;
    }
    return verdict;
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
        Start start = PacketStartsAt(in, in->start);
        if (start == Start::NotYet) // keep it for when the deciding bytes are read
            break;
        if (start == Start::No) {
            in->inSync = false;
            in->start++;
            in->skipped++;
            continue;
        }
        int pid = PidAt(in, in->start);
        in->pidSeen[pid / 8] = (uint8_t)(in->pidSeen[pid / 8] | 1 << (pid % 8));
        memcpy(out + (size_t)taken * kTsInputPacket, in->buf + in->start, kTsInputPacket);
        in->start += kTsInputPacket;
        in->inSync = true;
        in->delivered++;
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
