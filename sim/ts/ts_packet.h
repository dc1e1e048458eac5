// MPEG transport-stream packets, as far as the stand-ins need them: a
// generator of valid streams and an analyser of received bytes.
#ifndef SIM_TS_TS_PACKET_H
#define SIM_TS_TS_PACKET_H

#include <stddef.h>
#include <stdint.h>

constexpr int kTsPacketSize = 188;
constexpr uint8_t kTsSync = 0x47;
constexpr int kTsPidCount = 8192;
constexpr int kTsNullPid = 0x1fff;

inline int TsPid(const uint8_t *p) { return (p[1] & 0x1f) << 8 | p[2]; }
inline int TsCounter(const uint8_t *p) { return p[3] & 0x0f; }
inline bool TsHasPayload(const uint8_t *p) { return (p[3] & 0x10) != 0; }
inline bool TsDiscontinuity(const uint8_t *p)
{
    return (p[3] & 0x20) != 0 && p[4] > 0 && (p[5] & 0x80) != 0;
}

#endif
