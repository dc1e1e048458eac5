// A host process killed while it holds a lock of the event queue: the kernel
// takes the lock back (SEM_UNDO), so the feeder's "Open URL" post on its
// first block still completes and its loop carries the stream and stops.
// The test process, which created the queue, stays alive throughout: the
// creator's first unlock of each semaphore lasts only as long as it does.
#include "tests/faults/fault_support.h"

#include <sys/sem.h>

namespace {

using namespace faults;

constexpr int kPackets = 2000;

struct LockCase {
    const char *name;
    bool readLock; // else the write lock
    int queued;    // events already waiting; 19 fills the queue
};

void PrintTo(const LockCase &c, std::ostream *os) { *os << c.name; }

class HostKilledHoldingALock : public FaultRun, public testing::WithParamInterface<LockCase> {};

TEST_P(HostKilledHoldingALock, FeederPostStillCompletes)
{
    const LockCase &c = GetParam();
    HostUp();
    for (int i = 0; i < c.queued; ++i)
        ASSERT_EQ(132, EvtQ_PostCode(&events_, 1000 + i, "queued"));
    int sem = c.readLock ? events_.iReadSem : events_.iWriteSem;

    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t holder = fork();
    if (holder == 0) {
        ShmQueue q;
        if (EvtQ_Open(&q) != 0)
            _exit(1);
        SemLock(c.readLock ? q.iReadSem : q.iWriteSem);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        pause();
        _exit(0);
    }
    children_.push_back(holder);
    char x;
    ASSERT_EQ(1, read(ready[0], &x, 1));
    EXPECT_EQ(0, semctl(sem, 0, GETVAL)) << "the lock is held";
    kill(holder, SIGKILL);
    EXPECT_EQ(128 + SIGKILL, WaitFor(holder, kEventSeconds));
    // Stop here if not: the feeder's post and the reading of the events
    // below would wait for that lock for ever.
    ASSERT_EQ(1, semctl(sem, 0, GETVAL)) << "the dead holder's lock was not given back (no SEM_UNDO?)";

    std::string input = Generate("in.ts", {"-n", std::to_string(kPackets)});
    pid_t feeder = StartFeeder({{"DVBLAST_INPUT", input}});
    StreamReader reader;
    PacketMatcher matcher;
    StreamCheck check;
    check.Open(&reader, &matcher);
    // The post comes before the first block is written: the stream
    // arriving shows that it completed.
    EXPECT_TRUE(PollUntil(&reader, [&] { return matcher.matched >= (uint64_t)kPackets; }, kEventSeconds))
        << matcher.matched << " packets arrived";
    EXPECT_EQ(0, Stop(feeder)) << "the feeder's loop is blocked";
    EXPECT_EQ(0u, matcher.mismatches);
    StreamReader_Close(&reader);

    std::vector<PluginEvent> events = Events();
    size_t expected = c.queued + 1 > 19 ? 19 : (size_t)c.queued + 1;
    ASSERT_EQ(expected, events.size());
    EXPECT_EQ(0x03060101, events.back().iCode);
    EXPECT_STREQ("Open URL", events.back().szText);
    if (c.queued == 19) {
        EXPECT_EQ(1001, events.front().iCode) << "the oldest event makes room";
    }
    EXPECT_EQ(1, semctl(events_.iReadSem, 0, GETVAL));
    EXPECT_EQ(1, semctl(events_.iWriteSem, 0, GETVAL));
}

INSTANTIATE_TEST_SUITE_P(Faults, HostKilledHoldingALock,
                         testing::Values(
                             // The post itself takes only the write lock.
                             LockCase{"ReadLockEmptyQueue", true, 0},
                             // The post must throw the oldest event away under the read lock.
                             LockCase{"ReadLockFullQueue", true, 19},
                             LockCase{"WriteLock", false, 0}),
                         [](const testing::TestParamInfo<LockCase> &info) { return info.param.name; });

} // namespace
