// Small helpers the host stand-in's commands share.
#ifndef SIM_HOST_HOST_CLOCK_H
#define SIM_HOST_HOST_CLOCK_H

#include <signal.h>

// Seconds on the monotonic clock.
double HostNow();

// Set by SIGINT and SIGTERM once HostCatchStopSignals has run.
extern volatile sig_atomic_t g_hostStop;
void HostCatchStopSignals();

#endif
