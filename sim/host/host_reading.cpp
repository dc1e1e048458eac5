#include "sim/host/host_commands.h"

#include <signal.h>

int HostStartReading(const char *outPath, FILE **out, ShmQueue *events)
{
    *out = nullptr;
    // A pipe whose reader went away is a failed write to report, not the
    // end of the host (which would leave the feeder without its stop).
    signal(SIGPIPE, SIG_IGN);
    if (outPath != nullptr && (*out = fopen(outPath, "wb")) == nullptr) {
        perror(outPath);
        return 1;
    }
    if (EvtQ_Create(events) != 0) {
        fprintf(stderr, "plhost: cannot create the event queue (key %d)\n", EVTQ_SHM_KEY);
        if (*out != nullptr)
            fclose(*out);
        *out = nullptr;
        return 1;
    }
    return 0;
}
