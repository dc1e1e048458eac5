// One turn of the feeder's loop without the TS input: poll the command
// mailbox, write a 200-packet block into a stream-sized queue, and let a
// reader take it at once. Shared by the benchmark and by the program that
// valgrind and strace look at.
#ifndef BENCH_FORWARD_BLOCK_H
#define BENCH_FORWARD_BLOCK_H

#include "plproxy/PyxPlugin_com.h"

constexpr int kForwardBlockBytes = 200 * 188;

struct ForwardBench {
    ShmQueue queue;
    PluginInfoTable block; // a control block nobody posts into
    char data[kForwardBlockBytes];
};

bool ForwardBench_Init(ForwardBench *fb);
void ForwardBench_Close(ForwardBench *fb);
// Forwards n blocks; returns how many the queue took.
long ForwardBlocks(ForwardBench *fb, long n);

#endif
