/*
 * Gives the host commands a monotonic seconds clock and a stop flag that SIGINT or SIGTERM sets.
 */
#include "sim/host/host_clock.h"

#include <string.h>
#include <time.h>

volatile sig_atomic_t g_hostStop = 0;

double HostNow()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void OnStop(int) { g_hostStop = 1; }

void HostCatchStopSignals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnStop;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
