// Tells whether received packets are packets of the generated stream (tsgen
// with the same bit rate), whole and in order: each one must equal the
// packet the generator makes at some index after the last one matched.
// Losses show as gaps of whole packets; a torn, mixed or repeated packet
// matches no index ahead and counts as a mismatch.
#ifndef TESTS_FAULTS_PACKET_MATCHER_H
#define TESTS_FAULTS_PACKET_MATCHER_H

#include "sim/ts/ts_generator.h"

#include <stdint.h>
#include <string.h>

namespace faults {

struct PacketMatcher {
    uint64_t bitRate = 24000000;   // tsgen's default
    uint64_t lookAhead = 4000000;  // packets a gap may span
    TsGenerator gen;               // positioned after the candidate
    uint8_t candidate[kTsPacketSize];
    int64_t lastIndex = -1;        // index of the last packet matched
    int64_t firstIndex = -1;       // index of the first packet matched
    uint64_t matched = 0;
    uint64_t gaps = 0;
    uint64_t lost = 0;             // packets skipped over by the gaps
    uint64_t largestGap = 0;
    uint64_t mismatches = 0;
    int64_t firstMismatchAt = -1;  // packets matched before the first mismatch

    explicit PacketMatcher(uint64_t rate = 24000000) : bitRate(rate) { Restart(); }

    // The stream starts again at index 0 (a new generator run).
    void Restart()
    {
        TsGenerator_Init(&gen, bitRate);
        TsGenerator_Next(&gen, candidate);
        lastIndex = -1;
        firstIndex = -1;
    }

    // True when p is the next packet or one further on (a gap).
    bool Take(const uint8_t *p)
    {
        if (memcmp(p, candidate, kTsPacketSize) == 0) {
            Accept(lastIndex + 1);
            TsGenerator_Next(&gen, candidate);
            return true;
        }
        // Only a few full searches: a broken stream would cost one each.
        if (mismatches < 8) {
            static TsGenerator probe; // 8 KiB of counters: not on the stack
            probe = gen;
            uint8_t packet[kTsPacketSize];
            for (uint64_t k = 1; k <= lookAhead; ++k) {
                TsGenerator_Next(&probe, packet);
                if (memcmp(p, packet, kTsPacketSize) == 0) {
                    gaps++;
                    lost += k;
                    if (k > largestGap)
                        largestGap = k;
                    gen = probe;
                    Accept(lastIndex + 1 + (int64_t)k);
                    TsGenerator_Next(&gen, candidate);
                    return true;
                }
            }
        }
        if (mismatches++ == 0)
            firstMismatchAt = (int64_t)matched;
        return false;
    }

private:
    void Accept(int64_t index)
    {
        if (firstIndex < 0)
            firstIndex = index;
        lastIndex = index;
        matched++;
    }
};

} // namespace faults

#endif
