// The host's reader of the stream queue: takes everything queued, checks it
// as a transport stream, optionally stores it, and prints a statistics line.
//
// The feeder empties the queue without a lock when a block does not fit
// (and a new feeder re-initialises it): it stores 0 into both positions
// while this reader may be between loading them and storing its own. So the
// reader hands bytes on in whole 188-byte packets only, counted from the
// last reset (the feeder writes whole packets from data[0] after each one),
// and treats the queue as emptied under it when its read position is not
// the one it stored last. A packet begun before a reset is dropped, never
// completed with bytes of the next block; a copy that a reset overtook is
// dropped whole, and the read position is published with a compare-and-swap
// so that a late store never undoes a reset.
#ifndef SIM_HOST_STREAM_READER_H
#define SIM_HOST_STREAM_READER_H

#include "plproxy/PyxPlugin_com.h"
#include "sim/ts/ts_analyzer.h"

#include <stdint.h>
#include <stdio.h>

// Receives whole packets as they arrive (count packets of 188 bytes).
typedef void (*StreamPacketSink)(void *context, const uint8_t *packets, size_t count);

struct StreamReader {
    ShmQueue queue;   // opened lazily: the feeder creates it
    FILE *out;        // where the bytes go, or null; written through its
                      // descriptor, so every byte is on the file or counted lost
    uint64_t outBytes;  // bytes the file took
    uint64_t outWanted; // bytes handed on for it
    bool outReported;
    int outError;       // errno of the write that failed; 0 while all went in
    TsAnalyzer ts;
    double firstData; // monotonic seconds of the first byte, 0 before
    double lastData;
    double lastOpenTry;

    int maxChunk;             // bytes one poll takes at most; 0: the default
    StreamPacketSink sink;    // optional, with sinkContext
    void *sinkContext;
    // Optional, called between the copy and the store of the read position:
    // tests stand a reader preempted at its worst moment there.
    void (*afterCopy)(void *context);
    void *afterCopyContext;

    int32_t lastReadPos;      // iReadPos as we stored it last; -1: not read yet
    bool resetPending;        // a reset was seen; its iWritePos store may lag
    int32_t resetWritePos;    // iWritePos when the reset was seen
    double resetSeen;
    uint64_t resets;          // times the queue was emptied under the reader
    uint64_t droppedBytes;    // bytes thrown away at resets (begun packets, overtaken copies)
    int partialLen;           // bytes of a packet begun but not yet complete
    uint8_t partial[kTsPacketSize];
};

void StreamReader_Init(StreamReader *r, FILE *out);
// Takes what is queued now; returns the bytes taken (0 when nothing, or when
// a reset made this poll give up what it took).
int StreamReader_Poll(StreamReader *r);
// When writing the file failed: the message, once ("plhost: cannot write
// PATH: REASON (N of M bytes stored)"). 1 when the writes failed, else 0.
int StreamReader_ReportOutError(StreamReader *r, const char *path, FILE *to);
void StreamReader_PrintStats(const StreamReader *r, FILE *to);
void StreamReader_Close(StreamReader *r);

#endif
