// The two states of the watcher, one pass at a time.
#include "linkwatch/linkwatch_core.h"

static int Run(const LinkWatchEnv *env, const char *command)
{
    return env->pfnRunCommand(command, env->pCtx);
}

static void Pause(const LinkWatchEnv *env)
{
    env->pfnSleepUsec(LINK_PAUSE_USEC, env->pCtx);
}

static void WatchPass(LinkWatch *watch, const LinkWatchEnv *env)
{
    if (Run(env, CMD_CHECK_WIFI) != 0) {
        // Reports from a time off Wi-Fi must not be acted on later.
        Run(env, CMD_CLEAR_KERNEL_LOG);
        Pause(env);
        return;
    }
    if (Run(env, CMD_CHECK_LINK_DOWN) != 0) {
        // Back to back, the checks and their shells would take the whole
        // core for as long as the box is on Wi-Fi; half a second is soon
        // enough to notice a drop.
        Pause(env);
        return;
    }
    fwrite(MSG_LINK_DOWN, 1, sizeof MSG_LINK_DOWN - 1, env->pErr);
    Run(env, CMD_CLEAR_KERNEL_LOG);
    watch->bLinkUp = false;
}

static void WaitPass(LinkWatch *watch, const LinkWatchEnv *env)
{
    if (Run(env, CMD_CHECK_LINK_UP) != 0) {
        Pause(env);
        return;
    }
    // Clear first so this report starts at most one round of reconnects.
    Run(env, CMD_CLEAR_KERNEL_LOG);
    fwrite(MSG_LINK_UP, 1, sizeof MSG_LINK_UP - 1, env->pErr);

    bool connected = false;
    for (int i = 0; i < RECONNECT_TRIES && !connected; ++i) {
        int status = Run(env, CMD_RECONNECT);
        fprintf(env->pErr, MSG_RECONNECT_RESULT, status);
        connected = status == 0;
    }
    for (int i = 0; i < RECONNECT_PAUSES; ++i)
        Pause(env);
    if (connected)
        watch->bLinkUp = true;
}

void linkwatch_Start(LinkWatch *watch, const LinkWatchEnv *env)
{
    Run(env, CMD_CLEAR_KERNEL_LOG);
    watch->bLinkUp = true;
}

void linkwatch_Pass(LinkWatch *watch, const LinkWatchEnv *env)
{
    if (watch->bLinkUp)
        WatchPass(watch, env);
    else
        WaitPass(watch, env);
}

void linkwatch_Run(const LinkWatchEnv *env)
{
    LinkWatch watch;
    linkwatch_Start(&watch, env);
    for (;;)
        linkwatch_Pass(&watch, env);
}
