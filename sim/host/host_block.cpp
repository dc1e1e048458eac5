// plhost magic / post / decoder-ok / block: the host's commands on the
// plug-in control block. Each creates the block when it does not exist yet.
#include "sim/host/control_block.h"
#include "sim/host/host_commands.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Prints the key when the attach fails, so each subcommand only has to return 1 on nullptr.
PluginInfoTable *AttachOrSay()
{
    PluginInfoTable *block = nullptr;
    if (HostBlock_Attach(&block) != 0) {
        fprintf(stderr, "plhost: cannot open or create the control block (key %d)\n", PLUGIN_INFO_KEY);
        return nullptr;
    }
    return block;
}

// Accepts the whole string only: strtol with base 0 takes decimal, 0x hex and leading-0 octal, so
// "0x10" gives 16, while "12abc", an empty string or a value outside the int32 range gives false
// and leaves out untouched.
bool ParseInt(const char *text, int *out)
{
    char *end = nullptr;
    long value = strtol(text, &end, 0);
    if (end == text || *end != '\0' || value < INT32_MIN || value > INT32_MAX)
        return false;
    *out = (int)value;
    return true;
}

} // namespace

int HostMagic(int argc, char **argv)
{
    // --clear stores 0 instead of the magic value; any other single argument, or more than one, is
    // a usage error with status 2.
    bool clear = argc == 2 && strcmp(argv[1], "--clear") == 0;
    if (argc > 2 || (argc == 2 && !clear)) {
        fprintf(stderr, "usage: plhost magic [--clear]\n");
        return 2;
    }
    PluginInfoTable *block = AttachOrSay();
    if (block == nullptr)
        return 1;
    // Release order makes earlier writes to the block visible, before the new iMagic, to a reader
    // that loads it with acquire.
    __atomic_store_n(&block->iMagic, clear ? 0u : PLUGIN_INFO_MAGIC, __ATOMIC_RELEASE);
    printf("plhost: iMagic = 0x%08x\n", block->iMagic);
    PluginInfo_Detach(&block);
    return 0;
}

int HostDecoderOk(int argc, char **argv)
{
    int value;
    if (argc != 2 || !ParseInt(argv[1], &value)) {
        fprintf(stderr, "usage: plhost decoder-ok VALUE\n");
        return 2;
    }
    PluginInfoTable *block = AttachOrSay();
    if (block == nullptr)
        return 1;
    // The value is stored as parsed, so any int, not only 0 or 1, lands in bDecoderOk.
    __atomic_store_n(&block->bDecoderOk, value, __ATOMIC_RELAXED);
    printf("plhost: bDecoderOk = %d\n", value);
    PluginInfo_Detach(&block);
    return 0;
}

int HostBlockShow(int argc, char **)
{
    if (argc != 1) {
        fprintf(stderr, "usage: plhost block\n");
        return 2;
    }
    PluginInfoTable *block = AttachOrSay();
    if (block == nullptr)
        return 1;
    HostBlock_Print(block, stdout);
    PluginInfo_Detach(&block);
    return 0;
}

int HostPost(int argc, char **argv)
{
    // Parsed by hand: codes may be negative and must not read as options.
    double timeout = 5;
    const char *numbers[2] = {nullptr, nullptr};
    int count = 0;
    bool bad = false;
    // --timeout takes the next argument only when one follows; a trailing --timeout is kept as a
    // number and then fails ParseInt. atof gives 0 for unreadable text, which means no wait.
    for (int i = 1; i < argc && !bad; ++i) {
        if (strcmp(argv[i], "--timeout") == 0 && i + 1 < argc)
            timeout = atof(argv[++i]);
        else if (count < 2)
            numbers[count++] = argv[i];
        else
            bad = true;
    }
    int code = 0, param = 0;
    // A third number sets bad; a negative timeout is refused, while 0 is kept to mean post without
    // waiting.
    if (bad || count == 0 || !ParseInt(numbers[0], &code) || (count == 2 && !ParseInt(numbers[1], &param)) ||
        timeout < 0) {
        fprintf(stderr, "usage: plhost post [--timeout SECONDS] CODE [PARAM]\n"
                        "  waits SECONDS (default 5; 0: does not wait) for the answer\n");
        return 2;
    }
    PluginInfoTable *block = AttachOrSay();
    if (block == nullptr)
        return 1;
    // WaitFree with the same timeout gives an earlier unanswered command time to clear; with 0 it
    // checks once. The message names iCommand, the code still posted.
    if (HostBlock_WaitFree(block, timeout) != 0 || HostBlock_Post(block, code, param) != 0) {
        fprintf(stderr, "plhost: command %d not posted: command %d is still waiting\n", code,
                block->iCommand);
        PluginInfo_Detach(&block);
        return 1;
    }
    printf("plhost: posted command %d (param %d)\n", code, param);
    int status = 0;
    // Status 3 marks a command that was posted but not answered, apart from 1 for failures before
    // the post and 2 for usage.
    if (timeout > 0) {
        int result;
        if (HostBlock_WaitAnswer(block, timeout, &result) == 0) {
            printf("result: %d\n", result);
        } else {
            printf("plhost: command %d not answered within %g s; it stays posted\n", code, timeout);
            status = 3;
        }
    }
    fflush(stdout);
    PluginInfo_Detach(&block);
    return status;
}
