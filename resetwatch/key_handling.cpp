// What one key code does: the hold count of the restore key, the commands of
// the settings key, and the restore itself.
#include "resetwatch/resetwatch_core.h"

int resetwatch_HandleKey(HoldState *hold, uint32_t code, const ResetWatchEnv *env)
{
    fputs(MSG_READ_DATA, env->pOut);
    fprintf(env->pOut, MSG_KEY_VALUE, (unsigned)code);
    // Our lines must come out before the output of the commands we run.
    fflush(env->pOut);

    if (code == IR_CODE_RESTORE) {
        hold->iHoldCount++;
        return hold->iHoldCount > HOLD_COUNT_LIMIT ? 1 : 0;
    }
    if (code == IR_CODE_SETTINGS) {
        // The settings key neither advances nor breaks a held restore key.
        env->pfnRunCommand(CMD_STOP_DISPLAY, env->pCtx);
        env->pfnRunCommand(CMD_MARK_SETTINGS, env->pCtx);
        return 0;
    }
    hold->iHoldCount = 0;
    return 0;
}

void resetwatch_RestoreFactory(const ResetWatchEnv *env)
{
    env->pfnRunCommand(CMD_RESTORE_SETTINGS, env->pCtx);
    env->pfnSleepSec(RESTORE_PAUSE_SEC, env->pCtx);
    env->pfnRunCommand(CMD_REBOOT, env->pCtx);
}
