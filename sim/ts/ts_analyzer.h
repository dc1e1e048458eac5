// Takes received transport-stream bytes in pieces of any size and counts
// packets, losses of packet sync and continuity-counter errors per PID.
#ifndef SIM_TS_TS_ANALYZER_H
#define SIM_TS_TS_ANALYZER_H

#include "sim/ts/ts_packet.h"

#include <stddef.h>
#include <stdint.h>

struct TsAnalyzer {
    uint64_t bytes;
    uint64_t packets;
    uint64_t syncLost;      // times the stream fell out of packet sync
    uint64_t skippedBytes;  // bytes thrown away while looking for sync
    uint64_t ccErrors;      // all PIDs together
    uint32_t ccErrorsByPid[kTsPidCount];
    int8_t lastCounter[kTsPidCount]; // -1: PID not seen yet
    bool inSync;
    int partial;
    uint8_t packet[kTsPacketSize];
};

void TsAnalyzer_Init(TsAnalyzer *a);
void TsAnalyzer_Feed(TsAnalyzer *a, const uint8_t *data, size_t len);
// "pid 0x101: 3, pid 0x102: 1" for the PIDs with errors; "none" otherwise.
void TsAnalyzer_FormatErrors(const TsAnalyzer *a, char *out, size_t size);

#endif
