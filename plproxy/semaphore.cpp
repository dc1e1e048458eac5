// System V sets of exactly one semaphore, used as cross-process locks.
#include "plproxy/PyxPlugin_com.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

extern "C" int SemGet(int key)
{
    int id = semget(key, 1, IPC_CREAT | 0666);
    if (id < 0) {
        PLUGIN_LOG("Semget error!\n\r");
        return -1;
    }
    return id;
}

extern "C" int SemOp(int id, int delta)
{
    // SEM_UNDO on every operation: the kernel hands back what a process
    // holds when it dies, and withdraws a creator's first unlock likewise.
    struct sembuf op;
    op.sem_num = 0;
    op.sem_op = (short)delta;
    op.sem_flg = SEM_UNDO;
    if (semop(id, &op, 1) < 0) {
        PLUGIN_LOG("Semop error!\n\r");
        return -1;
    }
    return 0;
}

extern "C" int SemLock(int id) { return SemOp(id, -1); }

extern "C" int SemUnlock(int id) { return SemOp(id, +1); }

extern "C" void SleepMs(int milliseconds) { usleep((useconds_t)milliseconds * 1000); }
