// What the feeder's loop costs per turn, apart from the TS input: the
// command poll when nothing is posted, and one forwarded 200-packet block
// (poll, then the stream queue write).
#include "bench/forward_block.h"
#include "tsfeed/plugin_command.h"
#include "tsfeed/tsfeed_globals.h"

#include <benchmark/benchmark.h>

#include <string.h>

namespace {

void BM_CommandPollIdle(benchmark::State &state)
{
    static PluginInfoTable block;
    memset(&block, 0, sizeof block);
    block.iMagic = PLUGIN_INFO_MAGIC;
    block.iCmdState = CMD_STATE_DONE;
    g_pInfoTab = g_pch = &block;
    for (auto _ : state)
        benchmark::DoNotOptimize(ExecPluginCommand());
}
BENCHMARK(BM_CommandPollIdle);

void BM_ForwardBlock(benchmark::State &state)
{
    ForwardBench fb;
    if (!ForwardBench_Init(&fb)) {
        state.SkipWithError("no shared memory");
        return;
    }
    for (auto _ : state)
        ForwardBlocks(&fb, 1);
    ForwardBench_Close(&fb);
    state.SetBytesProcessed((int64_t)state.iterations() * kForwardBlockBytes);
}
BENCHMARK(BM_ForwardBlock);

} // namespace

BENCHMARK_MAIN();
