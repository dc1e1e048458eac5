#include "tsfeed/plugin_command.h"

#include "tsfeed/decoder_probe.h"
#include "tsfeed/status_words.h"
#include "tsfeed/tsfeed_consts.h"
#include "tsfeed/tsfeed_globals.h"

namespace {

// The decoder range's stored settings: which set and get command use which
// slot. 234/235 and 238/239 cross over, as the host expects.
struct SettingCommand {
    int set;
    int get;
    int slot;
};

constexpr SettingCommand kSettingCommands[] = {
    {200, 201, 0}, {202, 203, 1}, {204, 205, 2}, {232, 236, 3},
    {233, 237, 4}, {235, 239, 5}, {234, 238, 6},
};

// Refused without a log line: the host posts these routinely.
bool QuietlyRefused(int code)
{
    return code == 2 || code == 3 || code == 117 || code == 118 || code == 122 || code == 123;
}

int FeederCommand(int code)
{
    if (code == PLUGIN_CMD_STOP || code == 102 || code == 107)
        return 0;
    if (!QuietlyRefused(code))
        PLUGIN_LOG("NotSupport command A: %d\n", code);
    return PLUGIN_ERR_NOT_SUPPORTED;
}

// The decoder's answer when it is down; down is the probe's 1, which is
// also the result of every code without a stored setting.
int DecoderCommand(int code, int down)
{
    for (const SettingCommand &c : kSettingCommands) {
        if (code == c.set) {
            g_pInfoTab->aiSetting[c.slot] = g_pch->aiParam[0];
            return 0;
        }
        if (code == c.get)
            return g_pInfoTab->aiSetting[c.slot];
    }
    return down;
}

void Answer(int result)
{
    g_pch->iResult = result;
    // The host that sees DONE must find the result.
    __atomic_store_n(&g_pch->iCmdState, CMD_STATE_DONE, __ATOMIC_RELEASE);
}

} // namespace

int ExecPluginCommand()
{
    if (g_pInfoTab == nullptr || g_pch == nullptr)
        return 0;
    if (__atomic_load_n(&g_pInfoTab->iMagic, __ATOMIC_RELAXED) != PLUGIN_INFO_MAGIC)
        return 0;
    // Acquire: the command words the host wrote before posting are visible.
    if (__atomic_load_n(&g_pch->iCmdState, __ATOMIC_ACQUIRE) != CMD_STATE_POSTED)
        return 0;

    const int code = g_pch->iCommand;
    int result;
    if (code < PLUGIN_CMD_STREAM_RESET + 1 || code > PLUGIN_CMD_DECODER_LAST) {
        if (code == PLUGIN_CMD_STREAM_RESET) {
            WriteStatusWords(&g_pch->iStatusKind, PLUGIN_STATUS_KIND, &g_pch->iStatus,
                             PLUGIN_STATUS_STREAM_RESET);
            result = 0;
        } else {
            PLUGIN_LOG("NotSupport command B: %d\n", code);
            result = PLUGIN_ERR_NOT_SUPPORTED;
        }
    } else if (code <= PLUGIN_CMD_FEEDER_LAST) {
        result = FeederCommand(code);
    } else {
        // While the decoder runs the command is its to answer: leave it posted.
        int down = decoder_IsPlayerAlive();
        if (down == 0)
            return 0;
        result = DecoderCommand(code, down);
    }
    Answer(result);
    return code == PLUGIN_CMD_STOP ? 1 : 0;
}
