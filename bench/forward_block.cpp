/*
 * Points the feeder's globals at a control block with no command posted, creates a private stream
 * queue, and runs turns that poll for a command and then write one block into the queue.
 */
#include "bench/forward_block.h"

#include "tsfeed/plugin_command.h"
#include "tsfeed/tsfeed_globals.h"

#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

bool ForwardBench_Init(ForwardBench *fb)
{
    memset(fb, 0, sizeof *fb);
    memset(fb->data, 0x47, sizeof fb->data);
    fb->block.iMagic = PLUGIN_INFO_MAGIC;
    fb->block.iCmdState = CMD_STATE_DONE;
    g_pInfoTab = g_pch = &fb->block;
    // A private key, removed at once: nothing stays behind.
    int key = 0x7d000000 | (int)getpid();
    if (ShmQueue_Create(&fb->queue, key, STREAM_QUEUE_SIZE, -1, -1) != 0)
        return false;
    shmctl(shmget(key, 0, 0), IPC_RMID, nullptr);
    return true;
}

void ForwardBench_Close(ForwardBench *fb) { ShmQueue_Close(&fb->queue); }

__attribute__((noinline)) long ForwardBlocks(ForwardBench *fb, long n)
{
    long taken = 0;
    for (long i = 0; i < n; ++i) {
        // A nonzero poll result stops the loop early, so the count returned can be below n.
        if (ExecPluginCommand() != 0)
            break;
        // Only a write that takes the whole block is counted.
        if (ShmQueue_WriteLocked(&fb->queue, fb->data, kForwardBlockBytes) == kForwardBlockBytes)
            ++taken;
        // The reader keeps up: its position follows at once.
        fb->queue.pShm->iReadPos = fb->queue.pShm->iWritePos;
    }
    return taken;
}
