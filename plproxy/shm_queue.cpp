// Byte ring in a System V segment: one writing and one reading process.
//
// Positions are plain aligned 32-bit words of the segment. Each side copies
// its bytes first and then publishes its own position with a release store;
// it reads the other side's position with an acquire load, so it never sees a
// position before the bytes that it covers. Every header value is checked
// against the size of the segment we attached: a faulty peer or a stale
// segment under the same key makes an operation fail, never stray.
#include "plproxy/PyxPlugin_com.h"

#include <limits.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

struct Ring {
    char *data;
    int32_t cap;
    int32_t w;
    int32_t r;
};

enum Side { WRITER, READER, OBSERVER };

void StorePos(int32_t *word, int32_t value) { __atomic_store_n(word, value, __ATOMIC_RELEASE); }

// Takes one snapshot of the header; false when it cannot describe a ring
// that lies inside the attached segment. A side reads its own position
// relaxed and the other side's with acquire: the memory order must be a
// constant for the compiler to emit just the barrier it needs.
//
// A header of zeros is a ring of capacity 0: the state of a segment between
// the owner's shmget and its header store, and of a queue created with
// capacity 0. It is empty and takes nothing, as a sound ring would be.
template <Side side> inline __attribute__((always_inline)) bool LoadRing(const ShmQueue *q, Ring *ring)
{
    constexpr int writeOrder = side == WRITER ? __ATOMIC_RELAXED : __ATOMIC_ACQUIRE;
    constexpr int readOrder = side == READER ? __ATOMIC_RELAXED : __ATOMIC_ACQUIRE;
    ShmQueueHeader *h = q->pShm;
    int32_t cap = __atomic_load_n(&h->iCapacity, __ATOMIC_RELAXED);
    if (cap < 0 || (int64_t)cap + (int64_t)sizeof(ShmQueueHeader) > (int64_t)q->iShmSize)
        return false;
    ring->cap = cap;
    ring->w = __atomic_load_n(&h->iWritePos, writeOrder);
    ring->r = __atomic_load_n(&h->iReadPos, readOrder);
    ring->data = (char *)h + sizeof(ShmQueueHeader);
    // Write position 0 is in range also when cap is 0; any other must lie
    // inside the data area.
    bool writeInRange = ring->w == 0 || (ring->w > 0 && ring->w < cap);
    return writeInRange && ring->r >= 0 && ring->r <= cap;
}

int32_t Used(const Ring &ring)
{
    return ring.w >= ring.r ? ring.w - ring.r : ring.w + ring.cap - ring.r;
}

bool Attached(const ShmQueue *q) { return q != nullptr && q->pShm != nullptr; }

// Attached by Create or Open, which learn the segment's size: only then may
// we touch its header. A handle put together by hand leaves the size 0.
bool HeaderInSegment(const ShmQueue *q)
{
    return Attached(q) && q->iShmSize >= (int)sizeof(ShmQueueHeader);
}

void ClearHandle(ShmQueue *q)
{
    q->pShm = nullptr;
    q->iReadSem = -1;
    q->iWriteSem = -1;
    q->iShmSize = 0;
}

// Attaches segment id and learns its size once, so that no operation needs a
// system call to stay inside it.
int Attach(ShmQueue *q, int id)
{
    struct shmid_ds info;
    if (shmctl(id, IPC_STAT, &info) < 0 || info.shm_segsz < sizeof(ShmQueueHeader))
        return -1;
    void *addr = shmat(id, nullptr, 0);
    if (addr == (void *)-1)
        return -1;
    q->pShm = (ShmQueueHeader *)addr;
    q->iShmSize = info.shm_segsz > (size_t)INT_MAX ? INT_MAX : (int)info.shm_segsz;
    return 0;
}

int ResetBothPositions(ShmQueue *q, int sem)
{
    if (!HeaderInSegment(q))
        return -1;
    if (sem != -1)
        SemLock(sem);
    StorePos(&q->pShm->iReadPos, 0);
    StorePos(&q->pShm->iWritePos, 0);
    if (sem != -1)
        SemUnlock(sem);
    return 0;
}

} // namespace

extern "C" int ShmQueue_Create(ShmQueue *q, int key, int capacity, int readSemKey, int writeSemKey)
{
    if (q == nullptr)
        return -1;
    ClearHandle(q);
    // Capacity 0 is a queue that is always empty and always full.
    if (capacity < 0 || capacity > INT_MAX - SHMQ_SEGMENT_EXTRA)
        return -1;
    int id = shmget(key, (size_t)capacity + SHMQ_SEGMENT_EXTRA, IPC_CREAT | 0666);
    if (id < 0 || Attach(q, id) < 0)
        return -1;

    // A restarted owner starts empty, whatever the segment held before.
    StorePos(&q->pShm->iWritePos, 0);
    StorePos(&q->pShm->iReadPos, 0);
    __atomic_store_n(&q->pShm->iCapacity, capacity, __ATOMIC_RELEASE);

    // The first unlock frees a new semaphore; it is withdrawn (SEM_UNDO) when
    // the creator exits, so the creator must outlive the queue's users.
    if (readSemKey != -1) {
        q->iReadSem = SemGet(readSemKey);
        SemUnlock(q->iReadSem);
    }
    if (writeSemKey != -1) {
        q->iWriteSem = SemGet(writeSemKey);
        SemUnlock(q->iWriteSem);
    }
    return 0;
}

extern "C" int ShmQueue_Open(ShmQueue *q, int key, int readSemKey, int writeSemKey)
{
    if (q == nullptr)
        return -1;
    ClearHandle(q);
    int id = shmget(key, 0, 0666);
    if (id < 0 || Attach(q, id) < 0)
        return -1;
    // No unlock here: a semaphore made by this call stays taken until the
    // owner's create frees it.
    if (readSemKey != -1)
        q->iReadSem = SemGet(readSemKey);
    if (writeSemKey != -1)
        q->iWriteSem = SemGet(writeSemKey);
    return 0;
}

extern "C" int ShmQueue_Close(ShmQueue *q)
{
    // No byte of the segment is touched, so no size check: shmdt itself
    // refuses an address where nothing is attached.
    if (Attached(q))
        shmdt(q->pShm);
    return 0;
}

extern "C" int ShmQueue_Write(ShmQueue *q, const void *src, int len)
{
    if (!HeaderInSegment(q) || len < 0 || (src == nullptr && len > 0))
        return -1;
    Ring ring;
    if (!LoadRing<WRITER>(q, &ring))
        return -1;
    if (len > ring.cap - 1 - Used(ring))
        return -2;
    if (len == 0)
        return 0;

    const char *bytes = (const char *)src;
    int32_t newWrite;
    if ((int64_t)ring.w + len < ring.cap) {
        memcpy(ring.data + ring.w, bytes, (size_t)len);
        newWrite = ring.w + len;
    } else {
        int32_t first = ring.cap - ring.w;
        memcpy(ring.data + ring.w, bytes, (size_t)first);
        memcpy(ring.data, bytes + first, (size_t)(len - first));
        newWrite = len - first;
    }
    StorePos(&q->pShm->iWritePos, newWrite);
    return len;
}

extern "C" int ShmQueue_WriteLocked(ShmQueue *q, const void *src, int len)
{
    if (q == nullptr)
        return -1;
    if (q->iWriteSem != -1)
        SemLock(q->iWriteSem);
    int result = ShmQueue_Write(q, src, len);
    if (q->iWriteSem != -1)
        SemUnlock(q->iWriteSem);
    return result;
}

extern "C" int ShmQueue_GetSize(ShmQueue *q)
{
    Ring ring;
    if (!HeaderInSegment(q) || !LoadRing<OBSERVER>(q, &ring))
        return -1;
    return Used(ring);
}

extern "C" int ShmQueue_ResetByWriter(ShmQueue *q)
{
    return ResetBothPositions(q, q ? q->iWriteSem : -1);
}

extern "C" int ShmQueue_ResetByReader(ShmQueue *q)
{
    return ResetBothPositions(q, q ? q->iReadSem : -1);
}

extern "C" int ShmQueue_Read(ShmQueue *q, void *dst, int minLen, int maxLen)
{
    if (!HeaderInSegment(q) || minLen < 0 || maxLen < 0 || (dst == nullptr && maxLen > 0))
        return -1;
    Ring ring;
    if (!LoadRing<READER>(q, &ring))
        return -1;
    if (ring.w == ring.r)
        return 0;
    int32_t n = Used(ring);
    if (n < minLen)
        return 0;
    if (n > maxLen)
        n = maxLen;
    if (n == 0)
        return 0;

    char *out = (char *)dst;
    int32_t newRead;
    int32_t tail = ring.cap - ring.r;
    if (ring.r < ring.w || tail >= n) {
        // A read that ends at the end of the data area leaves iReadPos at cap.
        memcpy(out, ring.data + ring.r, (size_t)n);
        newRead = ring.r + n;
    } else {
        memcpy(out, ring.data + ring.r, (size_t)tail);
        memcpy(out + tail, ring.data, (size_t)(n - tail));
        newRead = n - tail;
    }
    StorePos(&q->pShm->iReadPos, newRead);
    return n;
}

extern "C" int ShmQueue_ReadLocked(ShmQueue *q, void *dst, int minLen, int maxLen)
{
    if (q == nullptr)
        return -1;
    if (q->iReadSem != -1)
        SemLock(q->iReadSem);
    int result = ShmQueue_Read(q, dst, minLen, maxLen);
    if (q->iReadSem != -1)
        SemUnlock(q->iReadSem);
    return result;
}
