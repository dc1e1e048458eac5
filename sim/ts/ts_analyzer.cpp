/*
 * Splits bytes that arrive in pieces of any size into 188-byte packets, parsing a packet in place
 * when it lies whole in the piece and gathering one that is split across calls in a->packet. Sync
 * is looked for only where a packet would start: every other byte there is skipped and counted,
 * and only the first byte of such a run counts as a lost sync. TsAnalyzer_Init must run first,
 * since it marks every PID unseen and starts in sync.
 */
#include "sim/ts/ts_analyzer.h"

#include <stdio.h>
#include <string.h>

namespace {

void Packet(TsAnalyzer *a, const uint8_t *p)
{
    a->packets++;
    int pid = TsPid(p);
    if (pid == kTsNullPid || !TsHasPayload(p))
        return; // the counter only advances with payload
    int cc = TsCounter(p);
    // With last 15, only 0 or a repeated 15 pass, and 3 counts one error; a last of -1 only sets
    // the PID's baseline.
    int last = a->lastCounter[pid];
    // A repeated counter is a permitted duplicate; a flagged discontinuity
    // restarts the count.
    if (last >= 0 && !TsDiscontinuity(p) && cc != ((last + 1) & 0x0f) && cc != last) {
        a->ccErrors++;
        a->ccErrorsByPid[pid]++;
    }
    a->lastCounter[pid] = (int8_t)cc;
}

} // namespace

void TsAnalyzer_Init(TsAnalyzer *a)
{
    memset(a, 0, sizeof *a);
    memset(a->lastCounter, -1, sizeof a->lastCounter);
    a->inSync = true;
}

void TsAnalyzer_Feed(TsAnalyzer *a, const uint8_t *data, size_t len)
{
    a->bytes += len;
    size_t i = 0;
    while (i < len) {
        if (a->partial == 0) {
            if (data[i] != kTsSync) {
                if (a->inSync)
                    a->syncLost++;
                a->inSync = false;
                a->skippedBytes++;
                ++i;
                continue;
            }
            if (len - i >= kTsPacketSize) { // whole packet in place
                Packet(a, data + i);
                a->inSync = true;
                i += kTsPacketSize;
                continue;
            }
        }
        // A packet already started takes the next bytes without a sync check: with partial 100 and
        // 200 bytes left, take is 88.
        size_t take = len - i < (size_t)(kTsPacketSize - a->partial) ? len - i
                                                                       : (size_t)(kTsPacketSize - a->partial);
        memcpy(a->packet + a->partial, data + i, take);
        a->partial += (int)take;
        i += take;
        if (a->partial == kTsPacketSize) {
            Packet(a, a->packet);
            a->inSync = true;
            a->partial = 0;
        }
    }
}

void TsAnalyzer_FormatErrors(const TsAnalyzer *a, char *out, size_t size)
{
    size_t used = 0;
    out[0] = '\0';
    for (int pid = 0; pid < kTsPidCount && used < size; ++pid) {
        if (a->ccErrorsByPid[pid] == 0)
            continue;
        int n = snprintf(out + used, size - used, "%spid 0x%x: %u", used ? ", " : "", pid,
                         a->ccErrorsByPid[pid]);
        if (n < 0)
            break;
        used += (size_t)n;
    }
    if (out[0] == '\0')
        snprintf(out, size, "none");
}
