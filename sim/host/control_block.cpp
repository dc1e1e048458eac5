/*
 * Host side of a mailbox on the shared control block: attach opens the block or else creates it, a
 * post writes the command words and then marks iCmdState POSTED, and both waits poll that word
 * every millisecond against a deadline on HostNow's monotonic clock. Each state check is an
 * acquire load, so fields the plug-in wrote before setting DONE, such as iResult, are seen.
 */
#include "sim/host/control_block.h"

#include "sim/host/host_clock.h"

#include <unistd.h>

namespace {
int LoadState(const PluginInfoTable *block)
{
    return __atomic_load_n(&block->iCmdState, __ATOMIC_ACQUIRE);
}
} // namespace

int HostBlock_Attach(PluginInfoTable **block)
{
    if (PluginInfo_Open(block, PLUGIN_INFO_KEY) == 0)
        return 0;
    return PluginInfo_Create(block, PLUGIN_INFO_KEY);
}

int HostBlock_Post(PluginInfoTable *block, int code, int param)
{
    // Only POSTED refuses: with DONE still set from an earlier answer, the new command replaces
    // it, so that answer must be read first.
    if (LoadState(block) == CMD_STATE_POSTED)
        return -1;
    block->iCommand = code;
    block->aiParam[0] = param;
    __atomic_store_n(&block->iCmdState, CMD_STATE_POSTED, __ATOMIC_RELEASE);
    return 0;
}

int HostBlock_WaitAnswer(PluginInfoTable *block, double seconds, int *result)
{
    double end = HostNow() + seconds;
    for (;;) {
        if (LoadState(block) == CMD_STATE_DONE) {
            *result = block->iResult;
            return 0;
        }
        // The state is tested before the deadline, so a wait of 0 seconds still checks once and
        // works as a poll.
        if (HostNow() >= end)
            return -1;
        usleep(1000);
    }
}

int HostBlock_WaitFree(PluginInfoTable *block, double seconds)
{
    double end = HostNow() + seconds;
    while (LoadState(block) == CMD_STATE_POSTED) {
        if (HostNow() >= end)
            return -1;
        usleep(1000);
    }
    return 0;
}

void HostBlock_Print(const PluginInfoTable *b, FILE *to)
{
    fprintf(to, "iCommand    = %d\n", b->iCommand);
    fprintf(to, "iResult     = %d\n", b->iResult);
    fprintf(to, "iCmdState   = %d\n", b->iCmdState);
    fprintf(to, "iStatus     = %d\n", b->iStatus);
    fprintf(to, "iStatusKind = %d\n", b->iStatusKind);
    fprintf(to, "aiParam[0]  = %d\n", b->aiParam[0]);
    fprintf(to, "iPid        = %d\n", b->iPid);
    for (int i = 0; i < PLUGIN_SETTING_COUNT; ++i)
        fprintf(to, "aiSetting[%d] = %d\n", i, b->aiSetting[i]);
    fprintf(to, "iAppType    = %d\n", b->iAppType);
    fprintf(to, "iStartTime  = %d\n", b->iStartTime);
    fprintf(to, "bDecoderOk  = %d\n", b->bDecoderOk);
    fprintf(to, "iMagic      = 0x%08x%s\n", b->iMagic, b->iMagic == PLUGIN_INFO_MAGIC ? " (set up)" : "");
    fflush(to);
}
