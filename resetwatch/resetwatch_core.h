// resetwatch: counts a held restore key on the remote control and restores
// the factory settings on the 51st code; the settings key stops the display
// program and leaves a marker file.
//
// The outside world comes in through ResetWatchEnv (commands, sleeps, the
// output stream) and KeySource (where key codes come from), so the counting
// can be driven without a device, a shell or real time.
#ifndef RESETWATCH_RESETWATCH_CORE_H
#define RESETWATCH_RESETWATCH_CORE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "resetwatch/resetwatch_const.h"

struct ResetWatchEnv {
    int (*pfnRunCommand)(const char *command, void *ctx); // system
    void (*pfnSleepSec)(unsigned seconds, void *ctx);     // sleep
    void (*pfnSleepUsec)(unsigned usec, void *ctx);       // usleep
    FILE *pOut;                                           // stdout
    void *pCtx;
};

// The real world: system, sleep, usleep and stdout.
ResetWatchEnv resetwatch_DefaultEnv();

// Results of one wait for a key.
enum {
    KEY_SOURCE_END = -1, // the source has nothing more to give (test sources only)
    KEY_NONE = 0,        // no complete key this time
    KEY_READ = 1,        // *code holds one complete key code
};

struct KeySource {
    int (*pfnNextKey)(void *self, uint32_t *code);
    void (*pfnClose)(void *self);
    void *pSelf;
};

// The remote-control device. A code split over several reads is put
// together from its pieces; a piece left over when the device goes quiet,
// reaches end of file or fails is dropped, never taken as a key.
struct IrDevice {
    const char *pszPath;
    int iFd;
    unsigned char abPending[IR_CODE_SIZE];
    size_t nPending;
    const ResetWatchEnv *pEnv;
};

// Opens the device read-only and non-blocking: 0, or -1 when it cannot or
// when path is neither a character device nor a FIFO.
int ir_Open(IrDevice *dev, const char *path, const ResetWatchEnv *env);
// Waits up to IR_WAIT_USEC for the device: KEY_READ with *code, or KEY_NONE.
int ir_WaitKey(IrDevice *dev, uint32_t *code);
void ir_Close(IrDevice *dev);
KeySource ir_KeySource(IrDevice *dev);

struct HoldState {
    int iHoldCount;
};

// Handles one complete key code: prints it, counts or runs its commands.
// Returns 1 when this code is the one that must restore the settings.
int resetwatch_HandleKey(HoldState *hold, uint32_t code, const ResetWatchEnv *env);
// Copies the factory settings over the current ones and reboots.
void resetwatch_RestoreFactory(const ResetWatchEnv *env);

// Reads keys from src until the restore has run (returns 1; src is closed
// before the copy) or src ends (returns 0).
int resetwatch_Watch(KeySource *src, HoldState *hold, const ResetWatchEnv *env);

// The whole program on the given device: the exit status.
int resetwatch_Main(const char *device, const ResetWatchEnv *env);

#endif
