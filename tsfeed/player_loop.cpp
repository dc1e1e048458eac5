// Pumps transport packets from the TS input into the stream queue until the
// host posts the stop command. Single-threaded; the loop has no pause of its
// own: ReadTSPackage waits when it has nothing.
#include "tsfeed/player_loop.h"

#include "tsfeed/decoder_supervisor.h"
#include "tsfeed/dvblast_api.h"
#include "tsfeed/plugin_command.h"
#include "tsfeed/status_words.h"
#include "tsfeed/tsfeed_consts.h"
#include "tsfeed/tsfeed_globals.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Refuses what the run could not use, before anything is attached or started.
bool CheckCommandLine(int argc, char **argv, char *confLine, size_t confSize)
{
    if (argc < 4) {
        fprintf(stderr, "usage: %s SERVICE FIRST SECOND\n"
                        "  SERVICE goes into %s; FIRST and SECOND are numbers for the TS input\n",
                argc > 0 ? argv[0] : "tsfeed", DVBLAST_CONF_FILE);
        return false;
    }
    int len = snprintf(confLine, confSize, DVBLAST_CONF_FORMAT, argv[1]);
    if (len < 0 || (size_t)len >= confSize) {
        fprintf(stderr, "tsfeed: SERVICE of %zu characters does not fit the %d-byte line of %s\n",
                strlen(argv[1]), DVBLAST_CONF_LINE_SIZE, DVBLAST_CONF_FILE);
        return false;
    }
    return true;
}

bool AttachControlBlock()
{
    if (PluginInfo_Open(&g_pInfoTab, PLUGIN_INFO_KEY) != 0)
        PluginInfo_Create(&g_pInfoTab, PLUGIN_INFO_KEY);
    g_pch = g_pInfoTab;
    return g_pInfoTab != nullptr;
}

void SetUpStreamQueue()
{
    g_MsgQ.pShm = nullptr;
    PLUGIN_LOG("open shmemory, key=%d\n", STREAM_QUEUE_KEY);
    PLUGIN_LOG("create shmemory, key=%d\n", STREAM_QUEUE_KEY);
    ShmQueue_Create(&g_MsgQ, STREAM_QUEUE_KEY, STREAM_QUEUE_SIZE, -1, -1);
    if (g_MsgQ.pShm == nullptr)
        PLUGIN_LOG("create shmemory ERROR ERROR ERROR ERROR ERROR ERROR ERROR\n");
    else
        ShmQueue_ResetByReader(&g_MsgQ);
}

// One line, written in one piece; nothing when the file cannot be opened.
void WriteDvblastConf(const char *line)
{
    FILE *conf = fopen(DVBLAST_CONF_FILE, "w+");
    if (conf == nullptr)
        return;
    fwrite(line, 1, strlen(line), conf);
    fclose(conf);
}

// Whether the stream queue's header still holds what our create wrote: our
// capacity, and positions that fit it.
bool StreamHeaderIntact(const ShmQueueHeader *h)
{
    int32_t cap = __atomic_load_n(&h->iCapacity, __ATOMIC_RELAXED);
    int32_t w = __atomic_load_n(&h->iWritePos, __ATOMIC_RELAXED);
    int32_t r = __atomic_load_n(&h->iReadPos, __ATOMIC_RELAXED);
    return cap == STREAM_QUEUE_SIZE && w >= 0 && w < cap && r >= 0 && r <= cap;
}

// Empties the stream queue after a failed write. The feeder owns the queue's
// header: when a stray store has spoilt it, every later write would fail as
// well, so the header is written afresh by creating the queue again (which
// also empties it); the old attachment is given up only once that worked.
void ResetStreamQueue()
{
    if (!StreamHeaderIntact(g_MsgQ.pShm)) {
        ShmQueue fresh;
        if (ShmQueue_Create(&fresh, STREAM_QUEUE_KEY, STREAM_QUEUE_SIZE, -1, -1) == 0) {
            ShmQueue_Close(&g_MsgQ);
            g_MsgQ = fresh;
        }
    }
    ShmQueue_ResetByReader(&g_MsgQ);
}

void ForwardBlock(const unsigned char *buffer, int packets)
{
    int bytes = packets * TS_PACKET_SIZE;
    if (!g_bFirstPacket) {
        g_bFirstPacket = 1;
        EvtQ_PostEvent(&g_EvtQ_A, OPEN_URL_EVENT_TYPE, OPEN_URL_EVENT_VALUE, OPEN_URL_EVENT_TEXT);
    }
    if (g_MsgQ.pShm != nullptr) {
        int written = ShmQueue_WriteLocked(&g_MsgQ, buffer, bytes);
        if (written != bytes) {
            // The host learns of the reset before the queue is emptied.
            WriteStatusWords(&g_pch->iStatusKind, PLUGIN_STATUS_KIND, &g_pch->iStatus, PLUGIN_STATUS_STREAM_RESET);
            ResetStreamQueue();
            PLUGIN_LOG("iWriteBytes=%d, iWantWrite=%d WRITE ERROR ERROR ERROR ERROR ERROR ERROR ERROR\n", written,
                       bytes);
        }
    }
    if (g_counter % READ_LOG_EVERY == 0)
        PLUGIN_LOG("Read[%8d] [%8d] >>> %02x %02x %02x %02x %02x %02x %02x %02x\n", (int)(g_counter / 1000), bytes,
                   buffer[0], buffer[1], buffer[2], buffer[3], buffer[4], buffer[5], buffer[6], buffer[7]);
    g_counter++;
}

void PumpUntilStopped()
{
    static unsigned char buffer[TS_READ_PACKETS * TS_PACKET_SIZE];
    for (;;) {
        int n = ReadTSPackage(buffer, TS_READ_PACKETS);
        if (ExecPluginCommand() != 0)
            break; // the packets of this turn are dropped
        if (n <= 0)
            continue;
        // More than the buffer holds cannot be whole packets of ours.
        if (n > TS_READ_PACKETS)
            n = TS_READ_PACKETS;
        ForwardBlock(buffer, n);
    }
}

void ShutDown()
{
    dvb_Close();
    if (g_MsgQ.pShm != nullptr) {
        ShmQueue_Close(&g_MsgQ);
        g_MsgQ.pShm = nullptr;
    }
    ShmQueue_Close(&g_EvtQ_A);
    g_EvtQ_A.pShm = nullptr;
    PluginInfo_Detach(&g_pInfoTab);
    g_pch = nullptr;
    PLUGIN_LOG("=====================================>> OVER!\n");
}

} // namespace

int RunFeeder(int argc, char **argv)
{
    char confLine[DVBLAST_CONF_LINE_SIZE];
    if (!CheckCommandLine(argc, argv, confLine, sizeof confLine))
        return 2;

    PLUGIN_LOG("Build: %s %s\n", __DATE__, __TIME__);
    if (!AttachControlBlock()) {
        fprintf(stderr, "tsfeed: cannot open or create the control block (key %d)\n", PLUGIN_INFO_KEY);
        return 1;
    }
    CreateDecoderThread();
    SetUpStreamQueue();
    g_counter = 0;
    EvtQ_Open(&g_EvtQ_A);
    WriteDvblastConf(confLine);

    if (init_DVBlast(atoi(argv[2]), atoi(argv[3]), DVBLAST_CONF_FILE) == 0)
        fprintf(stderr, "Veltor >>> init dvblast lib success.\n");
    else
        fprintf(stderr, "Veltor >>> init dvblast lib failure.\n");

    PumpUntilStopped();
    ShutDown();
    return 0;
}
