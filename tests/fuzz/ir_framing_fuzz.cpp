// Any byte stream from the remote-control device, delivered in pieces of
// any sizes one after the other, against the same stream delivered whole:
// the keys read, what is printed, the commands run and the restore (with the
// device closed before it) must be the same, and both must be what a plain
// model of the watcher makes of the stream's 4-byte codes.
//
// The device is a FIFO of our own; a piece is written only once the one
// before has been read, so no quiet period falls between the pieces of a
// code (after a quiet period a piece is dropped, which is not what this
// target looks at).
//
// Input: a count byte n, then n piece sizes (one byte each, 0 stands for
// 256), then the stream. Sizes beyond the stream are ignored; a stream
// longer than the sizes comes as one last piece.
#include "resetwatch/resetwatch_core.h"

#include "fuzz_check.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

std::string g_fifo;
int g_writer = -1;

// What one run did, in order: each printed text, command, sleep, close.
struct Trail {
    std::string events;
    int restored = -1;
};

struct Run {
    IrDevice dev;
    const std::vector<size_t> *pieces;
    const uint8_t *stream;
    size_t next = 0;   // pieces written
    size_t offset = 0; // bytes written
    Trail *trail;
    FILE *out;
};

void Note(Trail *t, const std::string &what) { t->events += what + "\n"; }

int RunCommand(const char *command, void *ctx)
{
    Note((Trail *)ctx, std::string("command ") + command);
    return 0;
}
void SleepSec(unsigned s, void *ctx) { Note((Trail *)ctx, "sleep " + std::to_string(s)); }
void SleepUsec(unsigned us, void *ctx) { Note((Trail *)ctx, "usleep " + std::to_string(us)); }

int Queued(int fd)
{
    int n = 0;
    FUZZ_CHECK(ioctl(fd, FIONREAD, &n) == 0, "FIONREAD failed: %s", strerror(errno));
    return n;
}

// The next key: once the device has read everything written, the next
// piece is written; after the last piece the source ends.
int NextKey(void *self, uint32_t *code)
{
    Run *r = (Run *)self;
    if (Queued(r->dev.iFd) == 0) {
        if (r->next == r->pieces->size())
            return KEY_SOURCE_END;
        size_t len = (*r->pieces)[r->next++];
        FUZZ_CHECK(write(g_writer, r->stream + r->offset, len) == (ssize_t)len, "short write into the FIFO");
        r->offset += len;
    }
    return ir_WaitKey(&r->dev, code);
}

void CloseDevice(void *self)
{
    Run *r = (Run *)self;
    fflush(r->out);
    Note(r->trail, "close");
    ir_Close(&r->dev);
}

Trail Watch(const uint8_t *stream, const std::vector<size_t> &pieces)
{
    Trail trail;
    char *text = nullptr;
    size_t textSize = 0;
    FILE *out = open_memstream(&text, &textSize);
    FUZZ_CHECK(out != nullptr, "no memory stream");
    ResetWatchEnv env = {RunCommand, SleepSec, SleepUsec, out, &trail};

    Run r;
    r.pieces = &pieces;
    r.stream = stream;
    r.trail = &trail;
    r.out = out;
    FUZZ_CHECK(ir_Open(&r.dev, g_fifo.c_str(), &env) == 0, "cannot open the FIFO");
    KeySource src = {NextKey, CloseDevice, &r};
    HoldState hold = {0};
    // The printed text is kept apart; it is compared whole.
    trail.restored = resetwatch_Watch(&src, &hold, &env);
    if (r.dev.iFd >= 0) {
        // Whatever the restore left unread goes, so the next run starts empty.
        char sink[4096];
        while (read(r.dev.iFd, sink, sizeof sink) > 0) {
        }
        ir_Close(&r.dev);
    } else {
        int drain = open(g_fifo.c_str(), O_RDONLY | O_NONBLOCK);
        char sink[4096];
        while (drain >= 0 && read(drain, sink, sizeof sink) > 0) {
        }
        if (drain >= 0)
            close(drain);
    }
    fclose(out);
    trail.events = std::string(text, textSize) + "--\n" + trail.events;
    free(text);
    return trail;
}

// The watcher as plainly as it can be said.
Trail Model(const uint8_t *stream, size_t size)
{
    Trail t;
    std::string printed, calls;
    int hold = 0;
    t.restored = 0;
    for (size_t i = 0; i + 4 <= size; i += 4) {
        uint32_t code = (uint32_t)stream[i] | (uint32_t)stream[i + 1] << 8 | (uint32_t)stream[i + 2] << 16 |
                        (uint32_t)stream[i + 3] << 24;
        char line[64];
        snprintf(line, sizeof line, "read data:\tkey value = %x\n", code);
        printed += line;
        if (code == 0xeb1419f8u) {
            if (++hold == 51) {
                calls += "close\ncommand cp -rf /mnt/zncfg/def/*.conf /mnt/zncfg/cur/\nsleep 1\ncommand reboot\n";
                t.restored = 1;
                break;
            }
        } else if (code == 0xf10e19f8u) {
            calls += "command killall -9 display_ascii\ncommand touch /tmp/jump2setting\n";
        } else {
            hold = 0;
        }
    }
    t.events = printed + "--\n" + calls;
    return t;
}

std::string Show(const std::string &s) { return s.size() > 600 ? "..." + s.substr(s.size() - 600) : s; }

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_fifo = FuzzPrivateFolder("ir-framing") + "/ir";
    FUZZ_CHECK(mkfifo(g_fifo.c_str(), 0600) == 0, "cannot make the FIFO");
    // Read and write: the FIFO never lacks a writer, so the device never
    // sees an end of file between two runs.
    g_writer = open(g_fifo.c_str(), O_RDWR | O_NONBLOCK);
    FUZZ_CHECK(g_writer >= 0, "cannot open the FIFO for writing");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzInput in(data, size);
    uint8_t count = 0;
    in.Byte(&count);
    std::vector<size_t> sizes;
    for (int i = 0; i < count; ++i) {
        uint8_t b;
        if (!in.Byte(&b))
            break;
        sizes.push_back(b == 0 ? 256 : b);
    }
    size_t len;
    const uint8_t *stream = in.Rest(&len);

    std::vector<size_t> pieces;
    size_t left = len;
    for (size_t s : sizes) {
        if (left == 0)
            break;
        pieces.push_back(s < left ? s : left);
        left -= pieces.back();
    }
    if (left > 0)
        pieces.push_back(left);
    std::vector<size_t> whole;
    if (len > 0)
        whole.push_back(len);

    Trail model = Model(stream, len);
    Trail asWhole = Watch(stream, whole);
    Trail inPieces = Watch(stream, pieces);
    FUZZ_CHECK(asWhole.events == model.events && asWhole.restored == model.restored,
               "stream of %zu bytes read whole:\n%s\nmodel:\n%s", len, Show(asWhole.events).c_str(),
               Show(model.events).c_str());
    FUZZ_CHECK(inPieces.events == asWhole.events && inPieces.restored == asWhole.restored,
               "stream of %zu bytes in %zu pieces:\n%s\nread whole:\n%s", len, pieces.size(),
               Show(inPieces.events).c_str(), Show(asWhole.events).c_str());
    return 0;
}
