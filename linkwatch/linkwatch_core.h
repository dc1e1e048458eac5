// linkwatch: while the device is on Wi-Fi, watches the kernel log for a
// link-down report, then for a link-up report, and then runs the reconnect
// script up to three times.
//
// Every check is a shell command whose status alone counts; commands, pauses
// and the message stream come in through LinkWatchEnv, so the states can be
// driven one pass at a time without a shell or real time.
#ifndef LINKWATCH_LINKWATCH_CORE_H
#define LINKWATCH_LINKWATCH_CORE_H

#include <stdio.h>

#include "linkwatch/linkwatch_const.h"

struct LinkWatchEnv {
    int (*pfnRunCommand)(const char *command, void *ctx); // system
    void (*pfnSleepUsec)(unsigned usec, void *ctx);       // usleep
    FILE *pErr;                                           // stderr
    void *pCtx;
};

// The real world: system, usleep and stderr.
LinkWatchEnv linkwatch_DefaultEnv();

// bLinkUp true: Watching; false: Waiting for link-up.
struct LinkWatch {
    bool bLinkUp;
};

// Clears the kernel log and enters Watching.
void linkwatch_Start(LinkWatch *watch, const LinkWatchEnv *env);
// One pass of the current state.
void linkwatch_Pass(LinkWatch *watch, const LinkWatchEnv *env);
// Start, then passes for ever.
[[noreturn]] void linkwatch_Run(const LinkWatchEnv *env);

#endif
