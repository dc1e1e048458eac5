// plhost feed: plays the plug-in's side of the queues without a feeder, to
// try a host on its own. Creates the stream queue, posts "Open URL" before
// the first block, then writes the file in blocks of up to 200 packets,
// waiting for room instead of dropping.
#include "sim/host/host_clock.h"
#include "sim/host/host_commands.h"

#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

namespace {
constexpr int kBlockPackets = 200;
constexpr int kPacketSize = 188;
constexpr int kOpenUrlType = 0x03060100;

int Usage()
{
    fprintf(stderr, "usage: plhost feed FILE [--bitrate BITS_PER_SECOND]\n");
    return 2;
}
} // namespace

int HostFeed(int argc, char **argv)
{
    double bitRate = 0;
    static const struct option options[] = {{"bitrate", required_argument, nullptr, 'b'},
                                            {nullptr, 0, nullptr, 0}};
    int opt;
    optind = 1;
    while ((opt = getopt_long(argc, argv, "", options, nullptr)) != -1) {
        if (opt != 'b')
            return Usage();
        bitRate = atof(optarg);
    }
    if (optind != argc - 1)
        return Usage();
    FILE *in = fopen(argv[optind], "rb");
    if (in == nullptr) {
        perror(argv[optind]);
        return 1;
    }

    ShmQueue stream, events;
    if (ShmQueue_Create(&stream, STREAM_QUEUE_KEY, STREAM_QUEUE_SIZE, -1, -1) != 0) {
        fprintf(stderr, "plhost: cannot create the stream queue (key %d)\n", STREAM_QUEUE_KEY);
        return 1;
    }
    ShmQueue_ResetByReader(&stream);
    if (EvtQ_Open(&events) != 0)
        fprintf(stderr, "plhost: no event queue yet; \"Open URL\" will not be posted\n");
    HostCatchStopSignals();

    static unsigned char block[kBlockPackets * kPacketSize];
    unsigned long long sent = 0;
    bool first = true;
    double start = HostNow();
    size_t n;
    while (!g_hostStop && (n = fread(block, 1, sizeof block, in)) > 0) {
        if (first) {
            EvtQ_PostEvent(&events, kOpenUrlType, 1, "Open URL");
            first = false;
        }
        while (!g_hostStop && ShmQueue_Write(&stream, block, (int)n) == -2)
            usleep(1000);
        sent += n;
        if (bitRate > 0) {
            double due = start + (double)sent * 8 / bitRate;
            double now = HostNow();
            if (due > now)
                usleep((useconds_t)((due - now) * 1e6));
        }
    }
    fclose(in);
    printf("plhost: fed %llu bytes\n", sent);
    ShmQueue_Close(&stream);
    EvtQ_Close(&events);
    return 0;
}
