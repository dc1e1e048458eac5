// libdvblast stand-in: the three calls the feeder makes, on a TsInput read
// from the environment:
//   DVBLAST_INPUT      TS file or FIFO to deliver (required)
//   DVBLAST_BITRATE    pace in bits per second (absent or 0: as fast as asked)
//   DVBLAST_PACKETS_PER_READ  at most this many packets a read (absent: no cap)
//   DVBLAST_LOG        file that gets one line per event: init, end, close
#include "tsfeed/dvblast_api.h"

#include "sim/dvblast/ts_input.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

namespace {

TsInput s_input;
bool s_ready = false;
bool s_endLogged = false;

void Log(const char *format, ...)
{
    const char *path = getenv("DVBLAST_LOG");
    if (path == nullptr || *path == '\0')
        return;
    FILE *f = fopen(path, "a");
    if (f == nullptr)
        return;
    va_list args;
    va_start(args, format);
    vfprintf(f, format, args);
    va_end(args);
    fclose(f);
}

double EnvNumber(const char *name)
{
    const char *text = getenv(name);
    return text != nullptr ? atof(text) : 0;
}

// System V segments this process has attached, as the close sees them.
int AttachedSegments()
{
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr)
        return -1;
    char line[1024];
    int count = 0;
    while (fgets(line, sizeof line, maps) != nullptr)
        count += strstr(line, "/SYSV") != nullptr;
    fclose(maps);
    return count;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int init_DVBlast(int first, int second, const char *configFile)
{
    struct stat st;
    long confBytes = configFile != nullptr && stat(configFile, &st) == 0 ? (long)st.st_size : -1;
    const char *input = getenv("DVBLAST_INPUT");
    int rc = TsInput_Open(&s_input, input, EnvNumber("DVBLAST_BITRATE"), (int)EnvNumber("DVBLAST_PACKETS_PER_READ"));
    s_ready = rc == 0;
    s_endLogged = false;
    Log("init: first=%d second=%d config=%s config-bytes=%ld input=%s result=%d\n", first, second,
        configFile ? configFile : "(null)", confBytes, input ? input : "(none)", rc);
    return rc;
}

extern "C" __attribute__((visibility("default"))) int ReadTSPackage(unsigned char *buffer, int maxPackets)
{
    if (!s_ready) {
        // No input: the same bounded wait, so the caller's loop never spins.
        static TsInput idle;
        TsInput_Reset(&idle);
        return TsInput_Read(&idle, buffer, maxPackets);
    }
    int n = TsInput_Read(&s_input, buffer, maxPackets);
    // Logged by the first empty read at the end: every packet before it
    // has been handed out and taken by the caller.
    if (n == 0 && s_input.endSeen && !s_endLogged) {
        s_endLogged = true;
        Log("end: delivered=%llu skipped=%llu\n", (unsigned long long)s_input.delivered,
            (unsigned long long)s_input.skipped);
    }
    return n;
}

extern "C" __attribute__((visibility("default"))) int dvb_Close(void)
{
    Log("close: delivered=%llu last-read=%d skipped=%llu sysv-segments=%d\n",
        (unsigned long long)s_input.delivered, s_input.lastRead, (unsigned long long)s_input.skipped,
        AttachedSegments());
    TsInput_Close(&s_input);
    s_ready = false;
    return 0;
}
