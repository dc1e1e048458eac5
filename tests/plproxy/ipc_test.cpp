// Queues, events and semaphores on real System V objects and real processes.
// Runs in the sandbox: the IPC namespace is private, so the fixed keys are ours.
#include "plproxy/PyxPlugin_com.h"
#include "tests/support/child_processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace plx_test;

// Fixed keys for this test's own queue and its two locks; RemoveAll also clears them, so each test
// starts and ends without objects left by another.
constexpr int kQueueKey = 4242;
constexpr int kReadSemKey = 4243;
constexpr int kWriteSemKey = 4244;

// Looks the set up by key without creating it (size and flags 0) and reads semaphore 0; gives -1
// when no set has the key, so a missing set never reads as a lock value of 0 or 1.
int SemValue(int key)
{
    int id = semget(key, 0, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

// Without IPC_CREAT the lookup fails when no set has this key, so existence is checked without
// making one.
bool SemExists(int key) { return semget(key, 0, 0) >= 0; }

// Whether a fresh process can take and give back the lock of key within
// seconds. A lock that nobody gives back would block it for ever; here the
// helper process is killed instead and the test goes on.
bool LockFreeWithin(int key, double seconds)
{
    // The child exits 0 only when both SemLock and SemUnlock return 0; the caller counts the lock
    // free only when WaitFor reports that status within the time given.
    pid_t taker = Spawn([key] {
        int id = SemGet(key);
        return SemLock(id) == 0 && SemUnlock(id) == 0 ? 0 : 1;
    });
    return WaitFor(taker, seconds) == 0;
}

void RemoveAll()
{
    // Each key is looked up without IPC_CREAT; a key with no segment gives -1 and is skipped, so
    // this also works on a namespace that holds nothing yet.
    for (int key : {kQueueKey, EVTQ_SHM_KEY, PLUGIN_INFO_KEY}) {
        int id = shmget(key, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    for (int key : {kReadSemKey, kWriteSemKey, EVTQ_READ_SEM_KEY, EVTQ_WRITE_SEM_KEY}) {
        int id = semget(key, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
    }
}

class Ipc : public testing::Test {
protected:
    void SetUp() override { RemoveAll(); }
    void TearDown() override { RemoveAll(); }
};

// SemGet on an existing key gives back the same set, and a new set starts at 0, that is, taken.
TEST_F(Ipc, SemGetTwiceSameSetAndNewSetStartsTaken)
{
    int a = SemGet(kReadSemKey);
    ASSERT_GE(a, 0);
    EXPECT_EQ(a, SemGet(kReadSemKey));
    EXPECT_EQ(0, SemValue(kReadSemKey));

    // A lock on the new set waits until somebody unlocks it.
    pid_t locker = Spawn([&] { return SemLock(SemGet(kReadSemKey)) == 0 ? 0 : 1; });
    // GETNCNT counts processes blocked waiting for the value to rise, so reaching 1 proves the
    // child is inside SemLock and has not merely been slow to start.
    EXPECT_TRUE(Eventually([&] { return semctl(a, 0, GETNCNT) == 1; }, kEventSeconds))
        << "lock on value 0 must wait";
    EXPECT_EQ(0, waitpid(locker, nullptr, WNOHANG)) << "lock on value 0 must wait";
    // Raising the value from 0 to 1 lets the waiting child's lock through, and the child then
    // exits 0.
    EXPECT_EQ(0, SemUnlock(a));
    EXPECT_EQ(0, Wait(locker));
}

TEST_F(Ipc, LockOfAProcessThatDiesIsReleased)
{
    struct Case {
        const char *name;
        bool killed; // else it ends on its own without unlocking
    } cases[] = {{"holder_killed", true}, {"holder_exits", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's SetUp runs once for the whole loop, so each case clears the objects the
        // previous case made.
        RemoveAll();
        ShmQueue q;
        ASSERT_EQ(0, ShmQueue_Create(&q, kQueueKey, 1000, kReadSemKey, kWriteSemKey));
        // Unlike SemGet's new set at 0, the write lock of a queue made by ShmQueue_Create starts
        // at 1, free.
        ASSERT_EQ(1, SemValue(kWriteSemKey));

        // The parent blocks on this pipe until the holder has the lock, so the kill cannot land
        // before SemLock has run.
        int ready[2];
        ASSERT_EQ(0, pipe(ready));
        pid_t holder = Spawn([&] {
            ShmQueue mine;
            ShmQueue_Open(&mine, kQueueKey, kReadSemKey, kWriteSemKey);
            SemLock(mine.iWriteSem);
            char ch = 1;
            (void)!write(ready[1], &ch, 1);
            if (c.killed)
                pause();
            return 0;
        });
        char ch;
        ASSERT_EQ(1, read(ready[0], &ch, 1));
        close(ready[0]);
        close(ready[1]);
        if (c.killed)
            kill(holder, SIGKILL);
        // Reaping first makes sure the holder has fully exited before the lock is probed.
        Wait(holder);
        // A bounded wait: without SEM_UNDO on the lock, the next writer
        // would block for ever.
        ASSERT_TRUE(LockFreeWithin(kWriteSemKey, 3))
            << "the lock of a process that died was never given back (lock taken without SEM_UNDO?)";
        // Back at exactly 1: the single lock the holder took was undone, and no more.
        EXPECT_EQ(1, SemValue(kWriteSemKey));
        // The test's own handle, opened before the holder ran, can still take the lock and write
        // all 4 bytes.
        EXPECT_EQ(4, ShmQueue_WriteLocked(&q, "abcd", 4)) << "the next writer gets the lock";
        ShmQueue_Close(&q);
    }
}

TEST_F(Ipc, FirstUnlockOfACreatorIsWithdrawnWhenItExits)
{
    // Create runs in a child so that its exit can be observed; while a creator lives, each lock
    // stays at 1, as the case above shows.
    pid_t creator = Spawn([] {
        ShmQueue q;
        return ShmQueue_Create(&q, kQueueKey, 1000, kReadSemKey, kWriteSemKey) == 0 ? 0 : 1;
    });
    ASSERT_EQ(0, Wait(creator));
    EXPECT_EQ(0, SemValue(kReadSemKey)) << "the creator's unlock outlived it (unlock without SEM_UNDO?)";
    EXPECT_EQ(0, SemValue(kWriteSemKey));
}

// The log lines of failed semaphore calls, whole, from the library's source.
TEST_F(Ipc, FailedSemaphoreCallsLogTheirLine)
{
    // A limit of 0 semaphores per set makes every semget of this IPC
    // namespace (the sandbox's own) fail.
    struct SemLimit {
        // Only the first Set stores the line it reads, so a later Set cannot overwrite the
        // original limits that the destructor writes back.
        std::string saved;
        bool Set(const char *text)
        {
            FILE *f = fopen("/proc/sys/kernel/sem", "r+");
            if (f == nullptr)
                return false;
            char line[128] = "";
            if (saved.empty() && fgets(line, sizeof line, f) != nullptr)
                saved = line;
            // C requires a positioning call between reading and writing on one stream opened "r+";
            // rewind also puts the new limits at the start of the file.
            rewind(f);
            bool ok = fputs(text, f) >= 0;
            return fclose(f) == 0 && ok;
        }
        ~SemLimit()
        {
            if (!saved.empty())
                Set(saved.c_str());
        }
    };

    // A set made and removed at once leaves an id known to be stale, so a SemLock on it fails.
    int removed = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(removed, 0);
    ASSERT_EQ(0, semctl(removed, 0, IPC_RMID));

    struct Case {
        const char *name;
        int (*call)(int);
        int arg;
        bool noNewSets;
        const char *message;
    } cases[] = {
        {"lock_of_a_removed_set", SemLock, removed, false, "Semop error!\n\r"},
        {"unlock_of_no_set", SemUnlock, -1, false, "Semop error!\n\r"},
        {"semget_refused", [](int key) { return SemGet(key); }, kReadSemKey, true, "Semget error!\n\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Built per case; a case that never calls Set saves nothing, so its destructor writes
        // nothing back to the kernel.
        SemLimit limit;
        if (c.noNewSets) {
            // The limit belongs to the IPC namespace: never lower the machine's.
            if (getenv("PLX_SANDBOX") == nullptr)
                GTEST_SKIP() << "lowers a kernel limit: runs only in scripts/sandbox";
            ASSERT_TRUE(limit.Set("0 32000 32 128")) << "cannot lower the semaphore limits here";
        }
        // The library writes through stdio, so stdout is flushed before the capture is read, or
        // buffered output would be missing.
        testing::internal::CaptureStdout();
        int result = c.call(c.arg);
        fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(-1, result);
        // The first "] " follows the time field: in "[812]<main.c:   42>[07:03:09] Semop
        // error!\n\r" the text after it is exactly "Semop error!\n\r".
        size_t start = out.find("] ");
        ASSERT_NE(std::string::npos, start) << out;
        EXPECT_EQ(c.message, out.substr(start + 2)) << out;
        // Position 0 means the line begins with this process's id followed by the library's source
        // file name.
        EXPECT_EQ(0u, out.find("[" + std::to_string(getpid()) + "]<semaphore.cpp:")) << out;
    }
}

TEST_F(Ipc, ObjectsAreCreatedOpenToEveryUser)
{
    ShmQueue q;
    ASSERT_EQ(0, ShmQueue_Create(&q, kQueueKey, 1000, kReadSemKey, kWriteSemKey));
    PluginInfoTable *block = nullptr;
    ASSERT_EQ(0, PluginInfo_Create(&block, PLUGIN_INFO_KEY));

    struct Case {
        const char *name;
        bool segment; // else a semaphore set
        int key;
    } cases[] = {
        {"queue_segment", true, kQueueKey},
        {"read_lock", false, kReadSemKey},
        {"write_lock", false, kWriteSemKey},
        {"control_block", true, PLUGIN_INFO_KEY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The mode word can also hold state flags, so only the permission bits are kept.
        unsigned mode = 0;
        if (c.segment) {
            struct shmid_ds info;
            ASSERT_EQ(0, shmctl(shmget(c.key, 0, 0), IPC_STAT, &info));
            mode = info.shm_perm.mode & 0777;
        } else {
            struct semid_ds info;
            ASSERT_EQ(0, semctl(semget(c.key, 0, 0), 0, IPC_STAT, &info));
            mode = info.sem_perm.mode & 0777;
        }
        char octal[8];
        // Compared as octal text so a failure reads like "644" rather than a decimal number.
        snprintf(octal, sizeof octal, "%03o", mode);
        EXPECT_STREQ("666", octal);
    }
    ShmQueue_Close(&q);
    PluginInfo_Detach(&block);
}

TEST_F(Ipc, CreateAndOpen)
{
    ShmQueue opened;
    // Opening before anything was created fails and leaves the handle reset: no segment pointer
    // and no semaphore id.
    EXPECT_EQ(-1, ShmQueue_Open(&opened, kQueueKey, kReadSemKey, kWriteSemKey));
    EXPECT_EQ(nullptr, opened.pShm);
    EXPECT_EQ(-1, opened.iReadSem);
    EXPECT_FALSE(SemExists(kReadSemKey)) << "a failed open touches no semaphore";

    ShmQueue owner;
    ASSERT_EQ(0, ShmQueue_Create(&owner, kQueueKey, 1000, kReadSemKey, kWriteSemKey));
    struct shmid_ds info;
    ASSERT_EQ(0, shmctl(shmget(kQueueKey, 0, 0), IPC_STAT, &info));
    // The segment is the 1000 bytes of ring plus SHMQ_SEGMENT_EXTRA, which this expectation makes
    // 15.
    EXPECT_EQ(1015u, info.shm_segsz);
    EXPECT_EQ(1000, owner.pShm->iCapacity);
    EXPECT_EQ(1, SemValue(kReadSemKey));
    EXPECT_EQ(1, SemValue(kWriteSemKey));

    ASSERT_EQ(0, ShmQueue_Open(&opened, kQueueKey, kReadSemKey, kWriteSemKey));
    EXPECT_EQ(1, SemValue(kReadSemKey)) << "open does not unlock";
    // Bytes written through the opener's handle are counted by the owner's handle, because both
    // map the same segment.
    EXPECT_EQ(5, ShmQueue_Write(&opened, "hello", 5));
    EXPECT_EQ(5, ShmQueue_GetSize(&owner));

    // Creating again empties the queue and unlocks each semaphore once more.
    ShmQueue again;
    // A second Create on the same key reuses the segment: the queue is emptied and each Create
    // adds one more unlock, taking the values from 1 to 2.
    ASSERT_EQ(0, ShmQueue_Create(&again, kQueueKey, 1000, kReadSemKey, kWriteSemKey));
    EXPECT_EQ(0, ShmQueue_GetSize(&opened));
    EXPECT_EQ(2, SemValue(kReadSemKey));
    EXPECT_EQ(2, SemValue(kWriteSemKey));

    // A stale segment smaller than asked for is refused, not overrun.
    ShmQueue bigger;
    // The existing segment holds only 1000 bytes, so asking for 5000 fails; with both keys -1 no
    // semaphore is involved.
    EXPECT_EQ(-1, ShmQueue_Create(&bigger, kQueueKey, 5000, -1, -1));
    EXPECT_EQ(nullptr, bigger.pShm);

    for (ShmQueue *q : {&owner, &opened, &again})
        ShmQueue_Close(q);
}

TEST_F(Ipc, NewSegmentIsAnEmptyQueueWithNoRoom)
{
    struct Case {
        const char *name;
        bool created; // by ShmQueue_Create with capacity 0; else a bare shmget
    } cases[] = {
        {"created_with_capacity_0", true},
        // The owner has made the segment but not yet stored its header.
        {"opened_before_the_owners_header", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveAll();
        ShmQueue owner = {nullptr, -1, -1, 0};
        if (c.created) {
            ASSERT_EQ(0, ShmQueue_Create(&owner, kQueueKey, 0, -1, -1));
        } else {
            // A bare segment, like a newly created one, comes filled with zeros, so its header
            // reads as capacity 0.
            ASSERT_GE(shmget(kQueueKey, 1000 + SHMQ_SEGMENT_EXTRA, IPC_CREAT | 0666), 0);
        }
        struct shmid_ds info;
        ASSERT_EQ(0, shmctl(shmget(kQueueKey, 0, 0), IPC_STAT, &info));
        EXPECT_EQ(c.created ? (size_t)SHMQ_SEGMENT_EXTRA : 1000u + SHMQ_SEGMENT_EXTRA, info.shm_segsz);

        ShmQueue host;
        ASSERT_EQ(0, ShmQueue_Open(&host, kQueueKey, -1, -1));
        const ShmQueueHeader zeros = {0, 0, 0};
        EXPECT_EQ(0, memcmp(&zeros, host.pShm, sizeof zeros));
        char buf[16];
        EXPECT_EQ(0, ShmQueue_Read(&host, buf, 0, sizeof buf));
        EXPECT_EQ(0, ShmQueue_GetSize(&host));
        // -2 is the "no room" answer, the same one the writers below retry on; with capacity 0 no
        // write ever fits.
        EXPECT_EQ(-2, ShmQueue_Write(&host, "x", 1));
        // The header is still all zeros, so the refused write changed nothing in the segment.
        EXPECT_EQ(0, memcmp(&zeros, host.pShm, sizeof zeros));
        ShmQueue_Close(&host);
        if (c.created)
            ShmQueue_Close(&owner);
    }
}

TEST_F(Ipc, OpenedQueueWithLyingCapacityIsRefused)
{
    ShmQueue owner, peer;
    ASSERT_EQ(0, ShmQueue_Create(&owner, kQueueKey, 1000, -1, -1));
    ASSERT_EQ(0, ShmQueue_Open(&peer, kQueueKey, -1, -1));
    // The capacity now claims more than the 1000 bytes mapped; both calls answer -1, which differs
    // from the -2 of a full queue, so no retry loop spins on it.
    owner.pShm->iCapacity = 1 << 20; // a faulty peer rewrote the header
    char buf[2000] = {0};
    EXPECT_EQ(-1, ShmQueue_Write(&peer, buf, 1500));
    EXPECT_EQ(-1, ShmQueue_Read(&peer, buf, 0, sizeof buf));
    ShmQueue_Close(&owner);
    ShmQueue_Close(&peer);
}

// Byte i of the endless test stream.
unsigned char StreamByte(uint64_t i) { return (unsigned char)((i * 2654435761u) >> 13); }

TEST_F(Ipc, TwoProcessesCarryEveryByteThroughASmallRing)
{
    constexpr int kBlocks = 100000;
    // A capacity of 1009 divides no block or read size evenly, so writes and reads keep crossing
    // the end of the ring at changing offsets.
    constexpr int kCapacity = 1009; // small and odd: wraps constantly
    ShmQueue q;
    ASSERT_EQ(0, ShmQueue_Create(&q, kQueueKey, kCapacity, -1, -1));

    uint64_t total = 0;
    // Fixed seeds make the block and read sizes the same on every run; the writer uses this same
    // lengths vector, so both sides agree on total.
    std::mt19937 sizes(7);
    std::vector<int> lengths(kBlocks);
    for (int &len : lengths) {
        // Lengths run from 1 to 600, within the writer's 600-byte block.
        len = (int)(sizes() % 600) + 1;
        total += (uint64_t)len;
    }

    pid_t writer = Spawn([&] {
        ShmQueue w;
        if (ShmQueue_Open(&w, kQueueKey, -1, -1) != 0)
            return 1;
        unsigned char block[600];
        uint64_t pos = 0;
        for (int len : lengths) {
            for (int i = 0; i < len; ++i)
                block[i] = StreamByte(pos + (uint64_t)i);
            int rc;
            // On -2 the same block is retried after yielding, so no block is skipped or split; any
            // other result but len ends the writer with status 2.
            while ((rc = ShmQueue_Write(&w, block, len)) == -2)
                sched_yield();
            if (rc != len)
                return 2;
            pos += (uint64_t)len;
        }
        return 0;
    });

    std::mt19937 reads(11);
    unsigned char buf[800];
    uint64_t pos = 0;
    uint64_t bad = 0;
    while (pos < total) {
        // Read sizes run from 1 to 800, within buf; 0 means nothing is queued yet.
        int n = ShmQueue_Read(&q, buf, 1, (int)(reads() % 800) + 1);
        ASSERT_GE(n, 0);
        if (n == 0) {
            sched_yield();
            continue;
        }
        for (int i = 0; i < n; ++i)
            bad += buf[i] != StreamByte(pos + (uint64_t)i);
        pos += (uint64_t)n;
    }
    EXPECT_EQ(0, Wait(writer));
    EXPECT_EQ(0u, bad);
    EXPECT_EQ(0, ShmQueue_GetSize(&q));
    ShmQueue_Close(&q);
}

PluginEvent Numbered(int writer, int seq)
{
    PluginEvent e;
    memset(&e, 0, sizeof e);
    // The writer goes in the top byte and the sequence number in the low 24 bits: writer 1, event
    // 5 gives 0x01000005.
    e.iCode = writer << 24 | seq;
    snprintf(e.szText, sizeof e.szText, "writer %d event %d", writer, seq);
    // The bytes after the text's zero are filled with writer + 1, so a record made of bytes from
    // both writers cannot match either writer's Numbered record.
    memset(e.szText + strlen(e.szText) + 1, writer + 1, sizeof e.szText - strlen(e.szText) - 1);
    return e;
}

TEST_F(Ipc, TwoWritersAndAReaderShareTheEventQueueUnderItsLocks)
{
    constexpr int kPerWriter = 20000;
    ShmQueue host;
    ASSERT_EQ(0, EvtQ_Create(&host));

    std::vector<pid_t> writers;
    for (int w = 0; w < 2; ++w) {
        writers.push_back(Spawn([&, w] {
            ShmQueue q;
            if (EvtQ_Open(&q) != 0)
                return 1;
            for (int seq = 0; seq < kPerWriter; ++seq) {
                PluginEvent e = Numbered(w, seq);
                // The locked write puts each 132-byte record in as one piece, even with the other
                // writer posting at the same time.
                while (ShmQueue_WriteLocked(&q, &e, sizeof e) == -2)
                    sched_yield();
            }
            return 0;
        }));
    }

    int next[2] = {0, 0};
    int torn = 0, outOfOrder = 0;
    while (next[0] < kPerWriter || next[1] < kPerWriter) {
        PluginEvent e;
        int n = EvtQ_ReadEvent(&host, &e);
        ASSERT_GE(n, 0);
        if (n == 0) {
            sched_yield();
            continue;
        }
        // Each read takes exactly one record of 132 bytes: a 4-byte code and a 128-byte text
        // field.
        ASSERT_EQ(132, n);
        int w = e.iCode >> 24;
        ASSERT_TRUE(w == 0 || w == 1) << "torn record";
        PluginEvent want = Numbered(w, e.iCode & 0xffffff);
        torn += memcmp(&want, &e, sizeof e) != 0;
        // Within one writer the sequence numbers must arrive in the order they were written; the
        // two writers may interleave freely.
        outOfOrder += (e.iCode & 0xffffff) != next[w];
        next[w] = (e.iCode & 0xffffff) + 1;
    }
    for (pid_t pid : writers)
        EXPECT_EQ(0, Wait(pid));
    EXPECT_EQ(0, torn);
    EXPECT_EQ(0, outOfOrder);
    EXPECT_EQ(1, EvtQ_IsEmpty(&host));
    EvtQ_Close(&host);
}

TEST_F(Ipc, PostingIntoAFullEventQueueDropsTheOldest)
{
    ShmQueue host, feeder;
    ASSERT_EQ(0, EvtQ_Create(&host));
    ASSERT_EQ(0, EvtQ_Open(&feeder));
    EXPECT_EQ(1, EvtQ_IsEmpty(&host));

    // The code read back is 0x03060100 plus the 1 passed, that is 50725121.
    EXPECT_EQ(132, EvtQ_PostEvent(&feeder, 0x03060100, 1, "Open URL"));
    EXPECT_EQ(0, EvtQ_IsEmpty(&host));
    PluginEvent e;
    ASSERT_EQ(132, EvtQ_ReadEvent(&host, &e));
    EXPECT_EQ(50725121, e.iCode);
    EXPECT_STREQ("Open URL", e.szText);
    for (size_t i = strlen("Open URL"); i < sizeof e.szText; ++i)
        ASSERT_EQ(0, e.szText[i]) << "the field is zero-filled at " << i;
    EXPECT_EQ(0, EvtQ_ReadEvent(&host, &e));

    // Twenty posts of 132 bytes, but only events 2 to 20 are read back below: the first was
    // discarded to make room for the last.
    for (int i = 1; i <= 20; ++i)
        ASSERT_EQ(132, EvtQ_PostCode(&feeder, i, std::to_string(i).c_str()));
    EXPECT_EQ(19 * 132, ShmQueue_GetSize(&host)) << "one byte stays free: 19 fit";
    for (int want = 2; want <= 20; ++want) {
        ASSERT_EQ(132, EvtQ_ReadEvent(&host, &e));
        EXPECT_EQ(want, e.iCode);
    }
    EXPECT_EQ(1, SemValue(EVTQ_READ_SEM_KEY)) << "locks are given back";
    EXPECT_EQ(1, SemValue(EVTQ_WRITE_SEM_KEY));

    // Long texts keep their first 127 characters and a zero.
    std::string longText(300, 'L');
    ASSERT_EQ(132, EvtQ_PostCode(&feeder, 1, longText.c_str()));
    ASSERT_EQ(132, EvtQ_ReadEvent(&host, &e));
    EXPECT_EQ(std::string(127, 'L'), std::string(e.szText));

    // Less than one record queued: nothing is taken.
    ASSERT_EQ(5, ShmQueue_Write(&feeder, "abcde", 5));
    EXPECT_EQ(0, EvtQ_ReadEvent(&host, &e));
    EXPECT_EQ(5, ShmQueue_GetSize(&host));
    EvtQ_Close(&host);
    EvtQ_Close(&feeder);
}

// The record's text holds 127 characters and its zero: one short of full and
// exactly full arrive whole, one over loses its last character; the rest of
// the field is zero-filled and the record is never longer than 132 bytes.
TEST_F(Ipc, EventTextAtTheEdgeOfItsField)
{
    struct Case {
        const char *name;
        size_t length;
        size_t kept;
    } cases[] = {
        {"one_short_of_full", 126, 126},
        {"exactly_full", 127, 127},
        {"one_over_is_cut", 128, 127},
    };
    ShmQueue host, feeder;
    ASSERT_EQ(0, EvtQ_Create(&host));
    ASSERT_EQ(0, EvtQ_Open(&feeder));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.length, 'T');
        ASSERT_EQ(132, EvtQ_PostCode(&feeder, 7, text.c_str()));
        EXPECT_EQ(132, ShmQueue_GetSize(&host)) << "one record, no byte more";
        PluginEvent e;
        // Filling with '#' makes any byte that the read did not overwrite show up in the checks
        // below.
        memset(&e, '#', sizeof e);
        ASSERT_EQ(132, EvtQ_ReadEvent(&host, &e));
        EXPECT_EQ(7, e.iCode);
        // strnlen is bounded by the field, so a text with no zero cannot be read past its end.
        EXPECT_EQ(text.substr(0, c.kept), std::string(e.szText, strnlen(e.szText, sizeof e.szText)));
        for (size_t i = c.kept; i < sizeof e.szText; ++i)
            ASSERT_EQ(0, e.szText[i]) << "the field is zero-filled at " << i;
    }
    EvtQ_Close(&host);
}

TEST_F(Ipc, HostKilledWhileHoldingTheReadLockDoesNotBlockAPost)
{
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    // The host stays alive with its first unlock in force; a second host
    // process takes the read lock and dies holding it.
    int hostReady[2];
    ASSERT_EQ(0, pipe(hostReady));
    // The host keeps the queue it created, with its create-time unlocks in force, for as long as
    // it lives; it is killed only at the end of the test.
    pid_t host = Spawn([&] {
        ShmQueue q;
        EvtQ_Create(&q);
        char c = 1;
        (void)!write(hostReady[1], &c, 1);
        pause();
        return 0;
    });
    char c;
    ASSERT_EQ(1, read(hostReady[0], &c, 1));
    // This second process takes the read lock and pauses holding it, until the parent kills it.
    pid_t reader = Spawn([&] {
        ShmQueue q;
        EvtQ_Open(&q);
        SemLock(q.iReadSem);
        char c = 1;
        (void)!write(ready[1], &c, 1);
        pause();
        return 0;
    });
    ASSERT_EQ(1, read(ready[0], &c, 1));
    kill(reader, SIGKILL);
    Wait(reader);

    // Bounded, so that a lock never given back fails here instead of
    // blocking the posts below for ever.
    if (!LockFreeWithin(EVTQ_READ_SEM_KEY, 3)) {
        kill(host, SIGKILL);
        Wait(host);
        FAIL() << "the read lock of the killed reader was never given back (lock taken without SEM_UNDO?)";
    }
    ShmQueue feeder;
    ASSERT_EQ(0, EvtQ_Open(&feeder));
    for (int i = 0; i < 25; ++i) // past full: every post needs the read lock to discard
        ASSERT_EQ(132, EvtQ_PostCode(&feeder, i, "x"));
    EvtQ_Close(&feeder);
    // The host is still paused, so it is killed and reaped here to end the test.
    kill(host, SIGKILL);
    Wait(host);
}

} // namespace
