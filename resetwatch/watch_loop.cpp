// The program's life: announce, open the device, read keys until the
// restore.
#include "resetwatch/resetwatch_core.h"

int resetwatch_Watch(KeySource *src, HoldState *hold, const ResetWatchEnv *env)
{
    for (;;) {
        uint32_t code = 0;
        int got = src->pfnNextKey(src->pSelf, &code);
        // Only a test source ends: ir_WaitKey never returns KEY_SOURCE_END, so on the device the
        // loop ends only by a restore.
        if (got == KEY_SOURCE_END)
            return 0;
        // No complete code yet: wait again.
        if (got != KEY_READ)
            continue;
        if (resetwatch_HandleKey(hold, code, env)) {
            src->pfnClose(src->pSelf);
            resetwatch_RestoreFactory(env);
            return 1;
        }
    }
}

int resetwatch_Main(const char *device, const ResetWatchEnv *env)
{
    fprintf(env->pOut, MSG_START, RESETWATCH_NAME);
    fflush(env->pOut);

    IrDevice dev;
    if (ir_Open(&dev, device, env) != 0) {
        fprintf(env->pOut, MSG_OPEN_FAILURE, device);
        fflush(env->pOut);
        return 1;
    }
    KeySource src = ir_KeySource(&dev);
    HoldState hold = {0};
    // The exit status is 0 whatever this returns; on the device it returns only after the reboot
    // command ran.
    resetwatch_Watch(&src, &hold, env);
    return 0;
}
