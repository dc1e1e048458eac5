// The real world behind ResetWatchEnv.
#include "resetwatch/resetwatch_core.h"

#include <stdlib.h>
#include <unistd.h>

static int RunShell(const char *command, void *)
{
    return system(command);
}

static void SleepSec(unsigned seconds, void *)
{
    sleep(seconds);
}

static void SleepUsec(unsigned usec, void *)
{
    usleep(usec);
}

ResetWatchEnv resetwatch_DefaultEnv()
{
    ResetWatchEnv env;
    // Commands go through the shell, so the glob in the settings-copy command is expanded.
    env.pfnRunCommand = RunShell;
    env.pfnSleepSec = SleepSec;
    env.pfnSleepUsec = SleepUsec;
    env.pOut = stdout;
    // None of the three functions reads its context argument, so none is set.
    env.pCtx = nullptr;
    return env;
}
