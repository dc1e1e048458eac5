// The TS-input stand-in's reader: whole 188-byte packets from a file or a
// FIFO, in packet sync, optionally paced to a bit rate, and never returning
// at once when it has nothing: a call waits at most 100 ms for input.
#ifndef SIM_DVBLAST_TS_INPUT_H
#define SIM_DVBLAST_TS_INPUT_H

#include <stddef.h>
#include <stdint.h>

constexpr int kTsInputPacket = 188;
constexpr int kTsInputBufferPackets = 400;
constexpr int kTsInputPids = 8192;
constexpr double kTsInputMaxWait = 0.1;    // seconds a read may wait
constexpr double kTsInputBatchWait = 0.02; // a paced read waits this long to gather a batch

struct TsInput {
    int fd;                 // -1: no input
    double bitRate;         // bits per second; 0: as fast as asked
    int maxPerRead;         // 0: no cap beyond the caller's
    bool inSync;            // the last packet ended where the next one starts
    bool atEnd;             // the last read found the end of the input
    bool endSeen;           // ever
    double origin;          // pacing: monotonic seconds of the first read
    double lastDelivery;
    uint64_t paced;         // packets counted against the pace since origin
    uint64_t delivered;
    uint64_t skipped;       // bytes thrown away to find packet sync
    int lastRead;           // packets returned by the last non-empty read
    size_t start, end;      // buffered bytes: buf[start..end)
    uint8_t pidSeen[kTsInputPids / 8]; // a bit for each PID a delivered packet carried
    unsigned char buf[kTsInputBufferPackets * kTsInputPacket];
};

// Opens path (file or FIFO) without blocking; 0, or -1 with fd -1.
int TsInput_Open(TsInput *in, const char *path, double bitRate, int maxPerRead);
// Up to maxPackets whole packets into out; 0 after waiting at most 100 ms.
int TsInput_Read(TsInput *in, unsigned char *out, int maxPackets);
void TsInput_Close(TsInput *in);
void TsInput_Reset(TsInput *in);

#endif
