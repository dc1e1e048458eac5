// The host's reader of the stream queue: takes everything queued, checks it
// as a transport stream, optionally stores it, and prints a statistics line.
#ifndef SIM_HOST_STREAM_READER_H
#define SIM_HOST_STREAM_READER_H

#include "plproxy/PyxPlugin_com.h"
#include "sim/ts/ts_analyzer.h"

#include <stdio.h>

struct StreamReader {
    ShmQueue queue;   // opened lazily: the feeder creates it
    FILE *out;        // where the bytes go, or null
    TsAnalyzer ts;
    double firstData; // monotonic seconds of the first byte, 0 before
    double lastData;
    double lastOpenTry;
};

void StreamReader_Init(StreamReader *r, FILE *out);
// Takes what is queued now; returns the bytes taken (0 when nothing).
int StreamReader_Poll(StreamReader *r);
void StreamReader_PrintStats(const StreamReader *r, FILE *to);
void StreamReader_Close(StreamReader *r);

#endif
