// Helpers of the feeder's tests: the generic file and process helpers, and
// the control block's System V objects.
#ifndef TESTS_TSFEED_TEST_SUPPORT_H
#define TESTS_TSFEED_TEST_SUPPORT_H

#include "plproxy/PyxPlugin_com.h"
#include "tests/support/child_processes.h"
#include "tests/support/test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

namespace tsfeed_test {

using namespace plx_test;

inline void RemoveSegment(int key)
{
    int id = shmget(key, 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

inline void RemoveSemaphore(int key)
{
    int id = semget(key, 0, 0);
    if (id >= 0)
        semctl(id, 0, IPC_RMID);
}

// Every System V object of the feeder's fixed keys.
inline void RemoveFeederIpc()
{
    for (int key : {PLUGIN_INFO_KEY, STREAM_QUEUE_KEY, EVTQ_SHM_KEY})
        RemoveSegment(key);
    for (int key : {EVTQ_READ_SEM_KEY, EVTQ_WRITE_SEM_KEY})
        RemoveSemaphore(key);
}

} // namespace tsfeed_test

#endif
