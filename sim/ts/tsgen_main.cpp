// tsgen: writes a generated transport stream to a file (or "-" for stdout).
//
//   tsgen -o FILE [-s SECONDS | -n PACKETS] [-b BITS_PER_SECOND] [-e ERRORS]
//
// -e drops that many video packets, spread evenly over the stream, so the
// receiver must count exactly that many continuity errors on PID 0x101.
#include "sim/ts/ts_generator.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

static int Usage()
{
    fprintf(stderr, "usage: tsgen -o FILE [-s SECONDS | -n PACKETS] [-b BITS_PER_SECOND] [-e ERRORS]\n");
    return 2;
}

int main(int argc, char **argv)
{
    const char *out = nullptr;
    double seconds = 1;
    long long packets = -1;
    unsigned long long bitRate = 24000000;
    long long errors = 0;
    int opt;
    while ((opt = getopt(argc, argv, "o:s:n:b:e:")) != -1) {
        switch (opt) {
        case 'o': out = optarg; break;
        case 's': seconds = atof(optarg); break;
        case 'n': packets = atoll(optarg); break;
        case 'b': bitRate = strtoull(optarg, nullptr, 10); break;
        case 'e': errors = atoll(optarg); break;
        default: return Usage();
        }
    }
    if (out == nullptr || bitRate == 0 || errors < 0)
        return Usage();
    if (packets < 0)
        packets = (long long)(seconds * (double)bitRate / (kTsPacketSize * 8));

    FILE *f = strcmp(out, "-") == 0 ? stdout : fopen(out, "wb");
    if (f == nullptr) {
        perror(out);
        return 1;
    }
    TsGenerator gen;
    TsGenerator_Init(&gen, bitRate);
    uint8_t packet[kTsPacketSize];
    long long written = 0, dropped = 0;
    long long nextDrop = errors > 0 ? packets / (errors + 1) : -1;
    for (long long i = 0; i < packets; ++i) {
        TsGenerator_Next(&gen, packet);
        if (nextDrop >= 0 && i >= nextDrop && TsPid(packet) == kTsVideoPid && TsHasPayload(packet)) {
            ++dropped;
            nextDrop = dropped < errors ? packets * (dropped + 1) / (errors + 1) : -1;
            continue;
        }
        if (fwrite(packet, 1, sizeof packet, f) != sizeof packet) {
            perror(out);
            return 1;
        }
        ++written;
    }
    if (f != stdout && fclose(f) != 0) {
        perror(out);
        return 1;
    }
    fprintf(stderr, "tsgen: %lld packets written, %lld dropped (continuity errors to expect), %llu bit/s\n",
            written, dropped, bitRate);
    return 0;
}
