// The real world behind LinkWatchEnv.
#include "linkwatch/linkwatch_core.h"

#include <stdlib.h>
#include <unistd.h>

// Hands the command to the shell through system and returns its raw status; the context pointer is
// ignored.
static int RunShell(const char *command, void *)
{
    return system(command);
}

static void SleepUsec(unsigned usec, void *)
{
    usleep(usec);
}

LinkWatchEnv linkwatch_DefaultEnv()
{
    LinkWatchEnv env;
    env.pfnRunCommand = RunShell;
    env.pfnSleepUsec = SleepUsec;
    env.pErr = stderr;
    // Neither default callback reads the context, so it stays null.
    env.pCtx = nullptr;
    return env;
}
