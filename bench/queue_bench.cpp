// The stream queue's write against a plain memcpy of the same block into the
// same segment, in one process and with a reader in a second process. At
// the end the write/memcpy ratio is printed.
#include "plproxy/PyxPlugin_com.h"

#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kPacket = 188;
constexpr int kBlock = 200 * kPacket; // one feeder read

// A private stream-sized queue, removed as soon as it is attached so that
// nothing is left behind even if the run is killed.
struct PrivateQueue {
    ShmQueue q;
    PrivateQueue()
    {
        int key = 0x7e000000 | (int)getpid();
        if (ShmQueue_Create(&q, key, STREAM_QUEUE_SIZE, -1, -1) != 0)
            abort();
        shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
    }
    ~PrivateQueue() { ShmQueue_Close(&q); }
    char *data() { return (char *)q.pShm + sizeof(ShmQueueHeader); }
};

void BM_QueueWrite(benchmark::State &state)
{
    PrivateQueue pq;
    std::vector<char> block((size_t)state.range(0), 'x');
    for (auto _ : state) {
        if (ShmQueue_Write(&pq.q, block.data(), (int)block.size()) != (int)block.size())
            state.SkipWithError("write refused");
        // Drained as it goes: the reader's position follows at once.
        pq.q.pShm->iReadPos = pq.q.pShm->iWritePos;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_Memcpy(benchmark::State &state)
{
    PrivateQueue pq;
    std::vector<char> block((size_t)state.range(0), 'x');
    size_t len = block.size(), span = STREAM_QUEUE_SIZE - len, at = 0;
    for (auto _ : state) {
        memcpy(pq.data() + at, block.data(), len);
        benchmark::ClobberMemory();
        at = (at + len) % span;
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

void BM_QueueWriteWithReaderProcess(benchmark::State &state)
{
    PrivateQueue pq;
    std::vector<char> block((size_t)state.range(0), 'x');
    pid_t reader = fork();
    if (reader == 0) {
        static char sink[1 << 20];
        for (;;)
            if (ShmQueue_Read(&pq.q, sink, 1, sizeof sink) == 0)
                sched_yield();
    }
    for (auto _ : state) {
        while (ShmQueue_Write(&pq.q, block.data(), (int)block.size()) == -2)
            ;
    }
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}

BENCHMARK(BM_QueueWrite)->Arg(kPacket)->Arg(kBlock);
BENCHMARK(BM_Memcpy)->Arg(kPacket)->Arg(kBlock);
BENCHMARK(BM_QueueWriteWithReaderProcess)->Arg(kBlock)->UseRealTime();

// Keeps each run's rate so the ratio can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end())
                rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    RateReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string block = "/" + std::to_string(kBlock);
    double write = reporter.rates["BM_QueueWrite" + block];
    double copy = reporter.rates["BM_Memcpy" + block];
    if (write > 0 && copy > 0)
        printf("write/memcpy ratio for %d-byte blocks: %.3f\n", kBlock, write / copy);
    benchmark::Shutdown();
    return 0;
}
