// The stream queue's write against what a user would otherwise pick:
//   - a plain memcpy of the same block into the same segment, for blocks of
//     1 to 200 packets (the feeder writes one read of up to 200 packets);
//   - boost::lockfree::spsc_queue placed in shared memory, with the reader
//     in a second process, against our queue with a reader process.
// At the end a table of ratios is printed.
#include "plproxy/PyxPlugin_com.h"

#include <benchmark/benchmark.h>

#if __has_include(<boost/lockfree/spsc_queue.hpp>)
#include <boost/lockfree/spsc_queue.hpp>
#define PLX_HAVE_BOOST_SPSC 1
#endif

#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

constexpr int kPacket = 188;
const std::vector<int64_t> kPackets = {1, 2, 5, 10, 20, 50, 100, 200};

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
    std::vector<char> block((size_t)(state.range(0) * kPacket), 'x');
    for (auto _ : state) {
        if (ShmQueue_Write(&pq.q, block.data(), (int)block.size()) != (int)block.size())
            state.SkipWithError("write refused");
        // Drained as it goes: the reader's position follows at once.
        pq.q.pShm->iReadPos = pq.q.pShm->iWritePos;
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * block.size()));
}

void BM_Memcpy(benchmark::State &state)
{
    PrivateQueue pq;
    std::vector<char> block((size_t)(state.range(0) * kPacket), 'x');
    size_t len = block.size(), at = 0;
    for (auto _ : state) {
        if (at + len > STREAM_QUEUE_SIZE)
            at = 0;
        memcpy(pq.data() + at, block.data(), len);
        benchmark::ClobberMemory();
        at += len;
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * block.size()));
}

// Runs drain() in a child process for the length of the benchmark.
template <typename Drain> pid_t StartReader(Drain drain)
{
    pid_t reader = fork();
    if (reader == 0) {
        drain();
        _exit(0);
    }
    return reader;
}

void StopReader(pid_t reader)
{
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
}

void BM_QueueWithReaderProcess(benchmark::State &state)
{
    PrivateQueue pq;
    std::vector<char> block((size_t)(state.range(0) * kPacket), 'x');
    pid_t reader = StartReader([&] {
        static char sink[1 << 20];
        for (;;)
            if (ShmQueue_Read(&pq.q, sink, 1, sizeof sink) == 0)
                sched_yield();
    });
    for (auto _ : state)
        while (ShmQueue_Write(&pq.q, block.data(), (int)block.size()) == -2)
            ;
    StopReader(reader);
    state.SetBytesProcessed((int64_t)(state.iterations() * block.size()));
}

#ifdef PLX_HAVE_BOOST_SPSC
using BoostRing = boost::lockfree::spsc_queue<char, boost::lockfree::capacity<STREAM_QUEUE_SIZE>>;

void BM_BoostSpscWithReaderProcess(benchmark::State &state)
{
    int id = shmget(IPC_PRIVATE, sizeof(BoostRing), IPC_CREAT | 0600);
    void *mem = id < 0 ? (void *)-1 : shmat(id, nullptr, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
    if (mem == (void *)-1) {
        state.SkipWithError("no shared memory");
        return;
    }
    BoostRing *ring = new (mem) BoostRing();
    std::vector<char> block((size_t)(state.range(0) * kPacket), 'x');
    pid_t reader = StartReader([&] {
        static char sink[1 << 20];
        for (;;)
            if (ring->pop(sink, sizeof sink) == 0)
                sched_yield();
    });
    for (auto _ : state) {
        // Whole blocks only, as the stream queue takes them.
        while (ring->write_available() < block.size())
            ;
        ring->push(block.data(), block.size());
    }
    StopReader(reader);
    ring->~BoostRing();
    shmdt(mem);
    state.SetBytesProcessed((int64_t)(state.iterations() * block.size()));
}
BENCHMARK(BM_BoostSpscWithReaderProcess)->Arg(200)->UseRealTime()->MinTime(1.0);
#endif

BENCHMARK(BM_QueueWrite)->ArgsProduct({kPackets});
BENCHMARK(BM_Memcpy)->ArgsProduct({kPackets});
BENCHMARK(BM_QueueWithReaderProcess)->Arg(200)->UseRealTime()->MinTime(1.0);

// Keeps each run's rate so the ratios can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> rates;
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            auto it = run.counters.find("bytes_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                rates[run.run_name.function_name + "/" + run.run_name.args] = it->second.value;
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

    printf("\npackets  block-bytes  write/memcpy\n");
    for (int64_t packets : kPackets) {
        std::string arg = "/" + std::to_string(packets);
        double write = reporter.rates["BM_QueueWrite" + arg];
        double copy = reporter.rates["BM_Memcpy" + arg];
        if (write > 0 && copy > 0)
            printf("%7lld  %11lld  %12.3f\n", (long long)packets, (long long)(packets * kPacket), write / copy);
    }
    double ours = reporter.rates["BM_QueueWithReaderProcess/200"];
    double boost = reporter.rates["BM_BoostSpscWithReaderProcess/200"];
    if (ours > 0 && boost > 0)
        printf("\ntwo processes, 200-packet blocks: ours/boost spsc_queue = %.3f\n", ours / boost);
    benchmark::Shutdown();
    return 0;
}
