// Writes a valid transport stream packet by packet: PAT and PMT every
// 100 ms, one video PID carrying the PCR and one audio PID, with correct
// continuity counters. Payload bytes follow a fixed pattern, so a receiver
// can tell a corrupted packet from a good one.
#ifndef SIM_TS_TS_GENERATOR_H
#define SIM_TS_TS_GENERATOR_H

#include "sim/ts/ts_packet.h"

#include <stdint.h>

constexpr int kTsPmtPid = 0x100;
constexpr int kTsVideoPid = 0x101;
constexpr int kTsAudioPid = 0x102;
constexpr int kTsProgramNumber = 1537;

struct TsGenerator {
    uint64_t bitRate;       // bits per second the PCR runs at
    uint64_t packetIndex;   // packets written so far
    uint64_t lastPsiPacket; // where PAT/PMT went last
    uint64_t lastPcrPacket;
    uint8_t counter[kTsPidCount];
};

void TsGenerator_Init(TsGenerator *g, uint64_t bitRate);
// Fills out with the next 188-byte packet.
void TsGenerator_Next(TsGenerator *g, uint8_t *out);

#endif
