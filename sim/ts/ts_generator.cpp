/*
 * Fills the caller's 188-byte buffer with one packet whose kind follows from packetIndex: a PAT at
 * packet 0 and again once packetsPer100ms packets have passed, a PMT right after each PAT, audio
 * on every 16th packet from the 5th, video with a PCR once a quarter of that interval has passed
 * since the last PCR, and plain video otherwise. Header stamps each PID's packets from g->counter,
 * writing it before it advances and advancing it only when the packet carries payload. Payload
 * bytes come from a generator seeded by packetIndex, so an index always gives the same bytes.
 * TsGenerator_Init must run first; it zeroes the counters and turns a zero rate into 24 Mbit/s.
 */
#include "sim/ts/ts_generator.h"

#include <string.h>

namespace {

uint32_t Crc32Mpeg(const uint8_t *data, size_t len)
{
    // MSB first, with the register starting at all ones and no final inversion.
    uint32_t crc = 0xffffffffu;
    for (size_t i = 0; i < len; ++i) {
        crc ^= (uint32_t)data[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

void Header(TsGenerator *g, uint8_t *p, int pid, bool unitStart, int adaptation)
{
    p[0] = kTsSync;
    p[1] = (uint8_t)((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = (uint8_t)pid;
    p[3] = (uint8_t)(adaptation << 4 | g->counter[pid]);
    if (adaptation & 1)
        g->counter[pid] = (uint8_t)((g->counter[pid] + 1) & 0x0f);
}

// A section in a packet of its own, stuffed with 0xff.
void Section(TsGenerator *g, uint8_t *p, int pid, const uint8_t *body, size_t len)
{
    memset(p, 0xff, kTsPacketSize);
    Header(g, p, pid, true, 1);
    p[4] = 0; // pointer field
    // The body starts right after the zero pointer field and its CRC follows it big-endian, so len
    // may be at most 179.
    memcpy(p + 5, body, len);
    uint32_t crc = Crc32Mpeg(body, len);
    p[5 + len] = (uint8_t)(crc >> 24);
    p[6 + len] = (uint8_t)(crc >> 16);
    p[7 + len] = (uint8_t)(crc >> 8);
    p[8 + len] = (uint8_t)crc;
}

void Pat(TsGenerator *g, uint8_t *p)
{
    const uint8_t body[] = {0x00, 0xb0, 13, 0x00, 0x01, 0xc1, 0x00, 0x00,
                            (uint8_t)(kTsProgramNumber >> 8), (uint8_t)kTsProgramNumber,
                            (uint8_t)(0xe0 | kTsPmtPid >> 8), (uint8_t)kTsPmtPid};
    Section(g, p, 0, body, sizeof body);
}

void Pmt(TsGenerator *g, uint8_t *p)
{
    const uint8_t body[] = {0x02, 0xb0, 23,
                            (uint8_t)(kTsProgramNumber >> 8), (uint8_t)kTsProgramNumber,
                            0xc1, 0x00, 0x00,
                            (uint8_t)(0xe0 | kTsVideoPid >> 8), (uint8_t)kTsVideoPid, 0xf0, 0x00,
                            0x02, (uint8_t)(0xe0 | kTsVideoPid >> 8), (uint8_t)kTsVideoPid, 0xf0, 0x00,
                            0x04, (uint8_t)(0xe0 | kTsAudioPid >> 8), (uint8_t)kTsAudioPid, 0xf0, 0x00};
    Section(g, p, kTsPmtPid, body, sizeof body);
}

void Payload(const TsGenerator *g, uint8_t *from, uint8_t *end)
{
    uint32_t x = (uint32_t)g->packetIndex * 2654435761u;
    for (uint8_t *b = from; b < end; ++b) {
        x = x * 1103515245u + 12345u;
        *b = (uint8_t)(x >> 16);
    }
}

} // namespace

void TsGenerator_Init(TsGenerator *g, uint64_t bitRate)
{
    memset(g, 0, sizeof *g);
    g->bitRate = bitRate ? bitRate : 24000000;
}

void TsGenerator_Next(TsGenerator *g, uint8_t *p)
{
    // At 24 Mbit/s, 2,400,000 bits per 100 ms over 1504 bits a packet is 1595, plus 1 gives 1596;
    // a PCR then goes every 399 packets.
    uint64_t packetsPer100ms = g->bitRate / 10 / (kTsPacketSize * 8) + 1;
    uint64_t i = g->packetIndex;
    if (i == 0 || i - g->lastPsiPacket >= packetsPer100ms) {
        Pat(g, p);
        g->lastPsiPacket = i;
    } else if (i == g->lastPsiPacket + 1) {
        Pmt(g, p);
    } else if (i % 16 == 5) {
        Header(g, p, kTsAudioPid, i % 64 == 5, 1);
        Payload(g, p + 4, p + kTsPacketSize);
    } else if (i - g->lastPcrPacket >= packetsPer100ms / 4) {
        // PCR at least every 25 ms: 27 MHz clock derived from the bit rate.
        Header(g, p, kTsVideoPid, true, 3);
        // At 24 Mbit/s, packet 399 is 600,096 bits in: base 2250 ticks of 90 kHz, extension
        // 675,108 mod 300 = 108.
        uint64_t base = i * kTsPacketSize * 8 * 90000 / g->bitRate;
        uint64_t ext = (i * kTsPacketSize * 8 * 27000000 / g->bitRate) % 300;
        p[4] = 7;
        p[5] = 0x10; // PCR flag
        p[6] = (uint8_t)(base >> 25);
        p[7] = (uint8_t)(base >> 17);
        p[8] = (uint8_t)(base >> 9);
        p[9] = (uint8_t)(base >> 1);
        p[10] = (uint8_t)((base & 1) << 7 | 0x7e | ext >> 8);
        p[11] = (uint8_t)ext;
        Payload(g, p + 12, p + kTsPacketSize);
        g->lastPcrPacket = i;
    } else {
        Header(g, p, kTsVideoPid, false, 1);
        Payload(g, p + 4, p + kTsPacketSize);
    }
    g->packetIndex++;
}
