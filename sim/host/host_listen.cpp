// plhost listen: the host's reading side. Creates the event queue and stays
// alive while a plug-in may post (its first unlock of the queue's
// semaphores is withdrawn when it exits), prints every event, reads the
// stream queue as its one reader and prints a statistics line each second.
// A stream file that cannot be written ends it with a failure status.
#include "sim/host/host_clock.h"
#include "sim/host/host_commands.h"
#include "sim/host/stream_reader.h"

#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

void HostPrintEvent(const PluginEvent *event, FILE *to)
{
    // szText need not end in a NUL: the %.*s bound copies at most its size into a buffer one byte
    // larger, so the printed text is always terminated.
    char text[sizeof event->szText + 1];
    snprintf(text, sizeof text, "%.*s", (int)sizeof event->szText, event->szText);
    fprintf(to, "event: code=0x%08x (%d) text=\"%s\"\n", (unsigned)event->iCode, (int)event->iCode, text);
    fflush(to);
}

static int Usage()
{
    fprintf(stderr, "usage: plhost listen [--out FILE] [--seconds N] [--packets N] [--idle SECONDS]\n"
                    "  --out FILE      store the stream bytes (default: nowhere)\n"
                    "  --seconds N     stop after N seconds (default: at SIGINT/SIGTERM)\n"
                    "  --packets N     stop once N packets have arrived\n"
                    "  --idle S        stop S seconds after the last byte, once data came\n");
    return 2;
}

int HostListen(int argc, char **argv)
{
    const char *outPath = nullptr;
    double seconds = 0, idle = 0;
    long long packets = 0;
    static const struct option options[] = {{"out", required_argument, nullptr, 'o'},
                                            {"seconds", required_argument, nullptr, 's'},
                                            {"packets", required_argument, nullptr, 'n'},
                                            {"idle", required_argument, nullptr, 'i'},
                                            {nullptr, 0, nullptr, 0}};
    int opt;
    // optind is reset to 1 so getopt_long starts at argv[1], after the subcommand name, whatever
    // an earlier parse left.
    optind = 1;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        switch (opt) {
        case 'o': outPath = optarg; break;
        // atof and atoll give 0 for unreadable text, which turns that limit off.
        case 's': seconds = atof(optarg); break;
        case 'n': packets = atoll(optarg); break;
        case 'i': idle = atof(optarg); break;
        default: return Usage();
        }
    }

    FILE *out = nullptr;
    ShmQueue events;
    if (HostStartReading(outPath, &out, &events) != 0)
        return 1;
    HostCatchStopSignals();
    printf("plhost: event queue ready (key %d), waiting for the stream queue (key %d)\n", EVTQ_SHM_KEY,
           STREAM_QUEUE_KEY);
    fflush(stdout);

    StreamReader reader;
    StreamReader_Init(&reader, out);
    double start = HostNow(), lastStats = start;
    bool outFailed = false;
    while (!g_hostStop) {
        int taken = StreamReader_Poll(&reader);
        // The write error is checked right after each poll, so a failed stream file ends the loop
        // before anything else runs, with status 1.
        outFailed = StreamReader_ReportOutError(&reader, outPath, stderr) != 0;
        if (outFailed)
            break;
        PluginEvent event;
        // Drains the event queue each pass, stopping early when a read does not return a whole
        // PluginEvent.
        while (!EvtQ_IsEmpty(&events) && EvtQ_ReadEvent(&events, &event) == (int)sizeof event)
            HostPrintEvent(&event, stdout);
        double now = HostNow();
        if (now - lastStats >= 1.0) {
            StreamReader_PrintStats(&reader, stdout);
            lastStats = now;
        }
        // Any one limit ends the loop; idle counts only once reader.firstData is set, so a
        // listener started before any data does not stop while nothing has come yet.
        if ((seconds > 0 && now - start >= seconds) ||
            (packets > 0 && reader.ts.packets >= (unsigned long long)packets) ||
            (idle > 0 && reader.firstData > 0 && now - reader.lastData >= idle))
            break;
        // Sleeps 1 ms only when the poll took nothing, so a busy stream is read without pause.
        if (taken == 0)
            usleep(1000);
    }
    // A last statistics line after the loop covers what arrived since the previous once-a-second
    // line.
    StreamReader_PrintStats(&reader, stdout);
    StreamReader_Close(&reader);
    EvtQ_Close(&events);
    // A close error is reported only when no write error was reported already; either way the exit
    // status is 1.
    if (out != nullptr && fclose(out) != 0 && !outFailed) {
        perror(outPath);
        return 1;
    }
    return outFailed ? 1 : 0;
}
