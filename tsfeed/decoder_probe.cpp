#include "tsfeed/decoder_probe.h"

#include "tsfeed/tsfeed_globals.h"

#include <errno.h>
#include <signal.h>

int decoder_IsProcAlive(pid_t pid)
{
    if (kill(pid, 0) == 0)
        return 1;
    return errno == ESRCH ? 0 : 1;
}

int decoder_IsPlayerAlive()
{
    // Without a block no decoder is recorded.
    if (g_pInfoTab == nullptr)
        return 1;
    pid_t pid = (pid_t)__atomic_load_n(&g_pInfoTab->iPid, __ATOMIC_RELAXED);
    // A pid of 0 or below would probe a whole process group, not a decoder.
    if (pid <= 0)
        return 1;
    return decoder_IsProcAlive(pid) == 0 ? 1 : 0;
}
