// Starts the decoder with vfork and execl and tracks it by its process id in
// the control block, so that the next feeder finds it again. The decoder is
// never waited for, signalled or stopped: it outlives the feeder.
#include "tsfeed/decoder_supervisor.h"

#include "tsfeed/decoder_probe.h"
#include "tsfeed/display_settings.h"
#include "tsfeed/status_words.h"
#include "tsfeed/tsfeed_consts.h"
#include "tsfeed/tsfeed_globals.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace {

int s_bCreateCalled = 0;

bool MustStart(const PluginInfoTable *t, bool running)
{
    if (!running)
        return true;
    // 64-bit difference: a start time far off cannot overflow the age.
    long long age = (long long)time(nullptr) - (long long)t->iStartTime;
    bool tooOld = age >= DECODER_RESTART_AGE;
    bool unhealthy = t->bDecoderOk == 0;
    return unhealthy || tooOld || t->iAppType != DECODER_APP_TYPE;
}

// Raises status 4 and gives the running decoder about ten seconds to end.
void WaitForOldDecoder(PluginInfoTable *t)
{
    WriteStatusWords(&t->iStatus, PLUGIN_STATUS_DECODER_REPLACE, &t->iStatusKind, PLUGIN_STATUS_KIND);
    for (int i = 0; i < DECODER_STOP_POLLS; ++i) {
        if (decoder_IsPlayerAlive() == 1)
            break;
        SleepMs(DECODER_STOP_POLL_MS);
    }
}

// The child does nothing but execl: every text it passes is built before.
pid_t StartDecoder(const char *path, const char *tempFile, const DisplaySettings *s)
{
    pid_t pid = vfork();
    if (pid == 0) {
        execl(path, path, DECODER_OPT_CODEC, DECODER_CODEC, DECODER_OPT_DRAM, DECODER_DRAM, DECODER_OPT_VE,
              DECODER_VE, DECODER_OPT_VD, DECODER_VD, DECODER_OPT_NO_DISPLAY, DECODER_OPT_OUTPUT,
              DECODER_OUTPUT, DECODER_OPT_HDMI_MODE, s->szHdmiMode, DECODER_OPT_HDMI_CHIP, DECODER_HDMI_CHIP,
              DECODER_OPT_HDMI_I2C, DECODER_HDMI_I2C, DECODER_OPT_ASPECT, s->szAspectW, s->szAspectH,
              DECODER_OPT_PICTURE, DECODER_PICTURE, DECODER_OPT_CONTAINER, DECODER_CONTAINER,
              DECODER_OPT_TEMP_FILE, tempFile, (char *)nullptr);
        _exit(DECODER_EXEC_FAILED);
    }
    return pid;
}

} // namespace

int CreateDecoderThread()
{
    if (s_bCreateCalled)
        return -1;
    s_bCreateCalled = 1;
    PLUGIN_LOG("CreateDecoderThread >>> enter ...\n");

    char path[DECODER_PATH_SIZE];
    char tempFile[DECODER_PATH_SIZE];
    snprintf(path, sizeof path, DECODER_PATH_FORMAT, DECODER_DIR, DECODER_NAME);
    snprintf(tempFile, sizeof tempFile, DECODER_TEMP_FILE_FORMAT, DECODER_DIR);
    DisplaySettings settings;
    LoadDisplaySettings(&settings);

    // Ended children are reaped by the system, so a decoder that ended no
    // longer exists for the probe; the feeder never waits for one.
    signal(SIGCHLD, SIG_IGN);

    PluginInfoTable *t = g_pInfoTab;
    if (t == nullptr) {
        PLUGIN_LOG("CreateDecoderThread >>> no control block\n");
        return -1;
    }
    PLUGIN_LOG("CreateDecoderThread >>> Old: iPid=%d, iAppType=%d\n", t->iPid, t->iAppType);

    bool running = decoder_IsPlayerAlive() == 0;
    if (MustStart(t, running)) {
        if (running)
            WaitForOldDecoder(t);
        pid_t pid = StartDecoder(path, tempFile, &settings);
        if (pid < 0) {
            // Never record -1: a probe of it would reach every process.
            // A stale record of a gone decoder is cleared; one that still
            // runs stays tracked so the next feeder waits for it again.
            PLUGIN_LOG("CreateDecoderThread >>> vfork failed: %s\n", strerror(errno));
            if (decoder_IsPlayerAlive() == 1)
                t->iPid = 0;
        } else {
            t->iPid = (int32_t)pid;
            t->iAppType = DECODER_APP_TYPE;
            t->iStartTime = (int32_t)time(nullptr);
            PLUGIN_LOG("CreateDecoderThread >>> New: iPid=%d, iAppType=%d\n", t->iPid, t->iAppType);
        }
    }
    WriteStatusWords(&t->iStatus, PLUGIN_STATUS_DECODER_DONE, &t->iStatusKind, PLUGIN_STATUS_KIND);
    return 0;
}
