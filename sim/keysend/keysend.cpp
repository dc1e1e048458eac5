// keysend: the remote control. Writes 4-byte key codes (native byte order)
// to the remote-control device, the way the infrared driver hands them out.
//
//   keysend [-d DEVICE] KEY [COUNT [INTERVAL_MS]]
//
// KEY is "restore", "settings" or a number (0x... for hex). COUNT codes are
// written (default 1), INTERVAL_MS apart (default 0): a held key is the
// same code repeated about every 100 ms. DEVICE defaults to /dev/ir; it is
// opened once for all the codes. When nobody reads the device yet (a FIFO
// without reader), keysend waits up to five seconds for a reader.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

// The remote's own key codes.
constexpr uint32_t kRestoreKey = 0xeb1419f8u;
constexpr uint32_t kSettingsKey = 0xf10e19f8u;
constexpr int kReaderWaitMs = 5000;

int Usage()
{
    fprintf(stderr, "usage: keysend [-d DEVICE] restore|settings|CODE [COUNT [INTERVAL_MS]]\n");
    return 2;
}

bool ParseNumber(const char *text, unsigned long long max, unsigned long long *value)
{
    if (text == nullptr || *text == '\0' || *text == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > max)
        return false;
    *value = v;
    return true;
}

bool ParseKey(const char *text, uint32_t *code)
{
    if (strcmp(text, "restore") == 0) {
        *code = kRestoreKey;
        return true;
    }
    if (strcmp(text, "settings") == 0) {
        *code = kSettingsKey;
        return true;
    }
    unsigned long long v = 0;
    if (!ParseNumber(text, 0xffffffffull, &v))
        return false;
    *code = (uint32_t)v;
    return true;
}

void SleepMs(unsigned long long ms)
{
    struct timespec ts;
    ts.tv_sec = (time_t)(ms / 1000);
    ts.tv_nsec = (long)(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int OpenDevice(const char *device)
{
    for (int waited = 0;; waited += 10) {
        int fd = open(device, O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            // Writes may block like the driver's reader would make them.
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            return fd;
        }
        if (errno != ENXIO || waited >= kReaderWaitMs)
            return -1;
        SleepMs(10);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *device = "/dev/ir";
    int opt;
    while ((opt = getopt(argc, argv, "d:")) != -1) {
        if (opt != 'd')
            return Usage();
        device = optarg;
    }
    int rest = argc - optind;
    if (rest < 1 || rest > 3)
        return Usage();

    uint32_t code = 0;
    unsigned long long count = 1, intervalMs = 0;
    if (!ParseKey(argv[optind], &code) ||
        (rest >= 2 && !ParseNumber(argv[optind + 1], 1000000, &count)) ||
        (rest >= 3 && !ParseNumber(argv[optind + 2], 3600000, &intervalMs)))
        return Usage();

    int fd = OpenDevice(device);
    if (fd < 0) {
        fprintf(stderr, "keysend: cannot open %s: %s\n", device, strerror(errno));
        return 1;
    }
    unsigned char bytes[sizeof code];
    memcpy(bytes, &code, sizeof code);
    for (unsigned long long i = 0; i < count; ++i) {
        if (i > 0 && intervalMs > 0)
            SleepMs(intervalMs);
        // One write a code: a FIFO hands it to the reader in one piece.
        if (write(fd, bytes, sizeof bytes) != (ssize_t)sizeof bytes) {
            fprintf(stderr, "keysend: write to %s failed: %s\n", device, strerror(errno));
            close(fd);
            return 1;
        }
    }
    close(fd);
    return 0;
}
