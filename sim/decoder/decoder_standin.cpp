#include "sim/decoder/decoder_standin.h"

#include "plproxy/PyxPlugin_com.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t s_stop = 0;

// The host's setting slots of the decoder range, as the feeder keeps them
// while no decoder runs (234/235 and 238/239 cross over).
struct SettingCommand {
    int set, get, slot;
};
constexpr SettingCommand kSettings[] = {
    {200, 201, 0}, {202, 203, 1}, {204, 205, 2}, {232, 236, 3}, {233, 237, 4}, {235, 239, 5}, {234, 238, 6},
};

void OnTerm(int) { s_stop = 1; }

// Written whole under a temporary name and renamed, so a reader that sees
// the file sees every line.
void RecordArguments(int argc, char **argv)
{
    const char *path = getenv(SIM_DECODER_ARGS_ENV);
    if (path == nullptr || *path == '\0')
        path = SIM_DECODER_ARGS_DEFAULT;
    char temp[4096];
    snprintf(temp, sizeof temp, "%s.%d", path, (int)getpid());
    FILE *f = fopen(temp, "w");
    if (f == nullptr)
        return;
    for (int i = 0; i < argc; ++i)
        fprintf(f, "%s\n", argv[i]);
    if (fclose(f) == 0)
        rename(temp, path);
}

// A decoder slow to end: $SIM_DECODER_STOP_DELAY_MS milliseconds pass
// between status 4 and its end (none when unset).
void LingerBeforeEnd()
{
    const char *text = getenv(SIM_DECODER_STOP_DELAY_ENV);
    long ms = text != nullptr ? atol(text) : 0;
    if (ms > 0 && !s_stop)
        usleep((useconds_t)(ms * 1000));
}

// What ended this decoder, for $SIM_DECODER_END when set.
void RecordEnd(int status, int kind)
{
    const char *path = getenv(SIM_DECODER_END_ENV);
    if (path == nullptr || path[0] == '\0')
        return;
    FILE *f = fopen(path, "w");
    if (f == nullptr)
        return;
    fprintf(f, "status %d kind %d\n", status, kind);
    fclose(f);
}

} // namespace

int DecoderStandIn_Answer(PluginInfoTable *block, pid_t self)
{
    if (__atomic_load_n(&block->iMagic, __ATOMIC_ACQUIRE) != PLUGIN_INFO_MAGIC ||
        __atomic_load_n(&block->iCmdState, __ATOMIC_ACQUIRE) != CMD_STATE_POSTED)
        return 0;
    int code = __atomic_load_n(&block->iCommand, __ATOMIC_ACQUIRE);
    // Only the decoder the feeder recorded: an old one that is being
    // replaced, or one the feeder does not know, leaves the command to the
    // feeder's decoder (or to the feeder, once no decoder runs).
    if (code < DECODER_FIRST_COMMAND || code > DECODER_LAST_COMMAND ||
        __atomic_load_n(&block->iPid, __ATOMIC_RELAXED) != (int32_t)self)
        return 0;
    // The feeder may have answered a command of its own since the state was
    // read and the host be posting the next one: the code read then belongs
    // to a post that is still being written. Once the state says posted
    // again, the code and the parameter are the host's finished post.
    if (__atomic_load_n(&block->iCmdState, __ATOMIC_ACQUIRE) != CMD_STATE_POSTED)
        return 0;
    int param = block->aiParam[0];
    int result = 0;
    for (const SettingCommand &c : kSettings) {
        if (code == c.set)
            block->aiSetting[c.slot] = param;
        else if (code == c.get)
            result = block->aiSetting[c.slot];
    }
    block->iResult = result;
    __atomic_store_n(&block->iCmdState, CMD_STATE_DONE, __ATOMIC_RELEASE);
    return 1;
}

int DecoderStandIn_Run(int argc, char **argv)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnTerm;
    sigaction(SIGTERM, &sa, nullptr);
    RecordArguments(argc, argv);

    // A feeder that replaces this decoder raises status 4 while it waits;
    // the decoder that replaces it may start while the 4 still stands, so
    // only a 4 that follows another status means "end".
    PluginInfoTable *block = nullptr;
    bool sawOtherStatus = false;
    while (!s_stop) {
        if (block == nullptr && PluginInfo_Open(&block, PLUGIN_INFO_KEY) == 0)
            __atomic_store_n(&block->bDecoderOk, 1, __ATOMIC_RELAXED);
        if (block != nullptr) {
            int status = __atomic_load_n(&block->iStatus, __ATOMIC_RELAXED);
            if (status != PLUGIN_STATUS_DECODER_REPLACE)
                sawOtherStatus = true;
            else if (sawOtherStatus) {
                // The feeder writes the kind right after the status.
                usleep(1000);
                RecordEnd(status, __atomic_load_n(&block->iStatusKind, __ATOMIC_ACQUIRE));
                LingerBeforeEnd();
                break;
            }
            DecoderStandIn_Answer(block, getpid());
        }
        usleep(5000);
    }
    PluginInfo_Detach(&block);
    return 0;
}
