// The feeder's answers to any sequence of host commands, against a small
// model of the mailbox: for every call of ExecPluginCommand the return value,
// the whole control block afterwards (answer, status words, the seven stored
// settings, and whether the command stays posted: no other byte may change)
// and the log line it writes must be the model's.
//
// The block is a heap block of exactly its size, so a touch outside it
// stops the run. The decoder the block names is this process (running), no
// process at all (down), or none recorded.
//
// Input: operations, each an opcode byte and its arguments (see RunOp).
#include "plproxy/PyxPlugin_com.h"
#include "tsfeed/plugin_command.h"
#include "tsfeed/tsfeed_globals.h"

#include "fuzz_check.h"

#include <limits.h>
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <memory>
#include <string>

namespace {

const int32_t kRefused = -999997;

// The model: a copy of the block and the rules of the mailbox.
struct Model {
    PluginInfoTable block;
    bool decoderRunning;

    // What one call must do; the log line it must write goes to *log.
    int Exec(std::string *log)
    {
        PluginInfoTable &b = block;
        if (b.iMagic != PLUGIN_INFO_MAGIC || b.iCmdState != CMD_STATE_POSTED)
            return 0;
        const int32_t code = b.iCommand;
        int32_t result;
        if (code == 0) {
            b.iStatusKind = 3;
            b.iStatus = 800;
            result = 0;
        } else if (code < 0 || code > 244) {
            *log = "NotSupport command B: " + std::to_string(code) + "\n";
            result = kRefused;
        } else if (code <= 123) {
            switch (code) {
            case 1:
            case 102:
            case 107:
                result = 0;
                break;
            case 2:
            case 3:
            case 117:
            case 118:
            case 122:
            case 123:
                result = kRefused;
                break;
            default:
                *log = "NotSupport command A: " + std::to_string(code) + "\n";
                result = kRefused;
            }
        } else {
            if (decoderRunning)
                return 0; // left posted for the decoder
            result = 1;
            // Set and get commands per slot; 234/235 and 238/239 cross over.
            static const int kSet[PLUGIN_SETTING_COUNT] = {200, 202, 204, 232, 233, 235, 234};
            static const int kGet[PLUGIN_SETTING_COUNT] = {201, 203, 205, 236, 237, 239, 238};
            for (int slot = 0; slot < PLUGIN_SETTING_COUNT; ++slot) {
                if (code == kSet[slot]) {
                    b.aiSetting[slot] = b.aiParam[0];
                    result = 0;
                } else if (code == kGet[slot]) {
                    result = b.aiSetting[slot];
                }
            }
        }
        b.iResult = result;
        b.iCmdState = CMD_STATE_DONE;
        return code == 1 ? 1 : 0;
    }
};

// Standard output of the calls, which PluginLog writes without a flush.
class StdoutCapture {
public:
    StdoutCapture()
    {
        fd_ = memfd_create("plugin-command-log", 0);
        FUZZ_CHECK(fd_ >= 0, "no memfd for standard output");
    }
    void Begin()
    {
        fflush(stdout);
        saved_ = dup(1);
        FUZZ_CHECK(saved_ >= 0 && ftruncate(fd_, 0) == 0 && lseek(fd_, 0, SEEK_SET) == 0 && dup2(fd_, 1) == 1,
                   "cannot redirect standard output");
    }
    std::string End()
    {
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        std::string text;
        char buf[4096];
        lseek(fd_, 0, SEEK_SET);
        ssize_t n;
        while ((n = read(fd_, buf, sizeof buf)) > 0)
            text.append(buf, (size_t)n);
        return text;
    }

private:
    int fd_ = -1;
    int saved_ = -1;
};

StdoutCapture *g_capture;

// Codes near every edge of the table, or any 16-bit or 32-bit code.
int32_t CodeFrom(FuzzInput &in, uint8_t form)
{
    static const int32_t kEdges[] = {INT32_MIN, -1, 0, 1, 2, 3, 4, 101, 102, 103, 106, 107, 108, 116, 117, 118,
                                     119, 121, 122, 123, 124, 125, 199, 200, 201, 202, 203, 204, 205, 206, 231,
                                     232, 233, 234, 235, 236, 237, 238, 239, 240, 243, 244, 245, INT32_MAX};
    uint8_t b = 0;
    int v = 0;
    int32_t w = 0;
    switch (form % 3) {
    case 0:
        in.Byte(&b);
        return kEdges[b % (sizeof kEdges / sizeof kEdges[0])];
    case 1:
        in.Int16(&v);
        return v;
    default:
        in.Int32(&w);
        return w;
    }
}

// Whose decoder the block names: 0 none, 1 this process (running), 2 a
// process id no process can have (down), 3 a negative id.
int32_t PidFor(uint8_t kind)
{
    switch (kind % 4) {
    case 1:
        return (int32_t)getpid();
    case 2:
        return INT32_MAX;
    case 3:
        return -(int32_t)getpid();
    default:
        return 0;
    }
}

std::string Show(const std::string &s) { return FuzzShow(s); }

// The log line as PluginLog writes it: "[pid]<file: line>[hh:mm:ss] text".
bool IsLogLine(const std::string &out, const std::string &text)
{
    std::string head = "[" + std::to_string(getpid()) + "]<plugin_command.cpp:";
    if (out.compare(0, head.size(), head) != 0 || out.size() < head.size() + text.size() + 16)
        return false;
    return out.compare(out.size() - text.size() - 2, 2, "] ") == 0 &&
           out.compare(out.size() - text.size(), text.size(), text) == 0;
}

void Call(PluginInfoTable *block, Model &m, const char *how)
{
    std::string wantLog;
    int want = m.Exec(&wantLog);
    int32_t code = block->iCommand;
    g_capture->Begin();
    int got = ExecPluginCommand();
    std::string log = g_capture->End();
    FUZZ_CHECK(got == want, "%s of command %d: returned %d, model %d", how, code, got, want);
    if (memcmp(block, &m.block, sizeof m.block) != 0) {
        size_t at = 0;
        while (((const char *)block)[at] == ((const char *)&m.block)[at])
            ++at;
        FUZZ_CHECK(false,
                   "%s of command %d (param %d, decoder %s): block differs from offset %zu; result %d state %d "
                   "status %d kind %d, model result %d state %d status %d kind %d",
                   how, code, m.block.aiParam[0], m.decoderRunning ? "running" : "down", at, block->iResult,
                   block->iCmdState, block->iStatus, block->iStatusKind, m.block.iResult, m.block.iCmdState,
                   m.block.iStatus, m.block.iStatusKind);
    }
    if (wantLog.empty())
        FUZZ_CHECK(log.empty(), "%s of command %d logged [%s], model nothing", how, code, Show(log).c_str());
    else
        FUZZ_CHECK(IsLogLine(log, wantLog), "%s of command %d logged [%s], model [%s]", how, code, Show(log).c_str(),
                   Show(wantLog).c_str());
}

// One operation; false when the input ran out. The opcode byte modulo 6:
//   0 the host posts a command (code, int32 parameter) and the feeder looks
//   1 the feeder looks again (nothing new posted)
//   2 the host sets the handshake word (state byte: 0, 2, 5 or any)
//   3 the decoder the block names changes (kind byte)
//   4 the magic value is put in or spoilt (int32)
//   5 the host writes a word of its own anywhere in the block (offset
//     int16, int32 value)
// Bits 0x30 of a post's opcode choose the form of its code.
bool RunOp(PluginInfoTable *block, Model &m, FuzzInput &in)
{
    uint8_t op;
    if (!in.Byte(&op))
        return false;
    switch (op % 6) {
    case 0: {
        int32_t code = CodeFrom(in, (uint8_t)(op >> 4));
        int32_t param = 0;
        if (!in.Int32(&param))
            return false;
        block->iCommand = m.block.iCommand = code;
        block->aiParam[0] = m.block.aiParam[0] = param;
        block->iCmdState = m.block.iCmdState = CMD_STATE_POSTED;
        Call(block, m, "post");
        break;
    }
    case 1:
        Call(block, m, "another look");
        break;
    case 2: {
        uint8_t s;
        int32_t any = 0;
        if (!in.Byte(&s))
            return false;
        static const int32_t kStates[] = {CMD_STATE_FRESH, CMD_STATE_POSTED, CMD_STATE_DONE};
        if (s % 4 == 3 && !in.Int32(&any))
            return false;
        block->iCmdState = m.block.iCmdState = s % 4 == 3 ? any : kStates[s % 4];
        break;
    }
    case 3: {
        uint8_t kind;
        if (!in.Byte(&kind))
            return false;
        block->iPid = m.block.iPid = PidFor(kind);
        m.decoderRunning = kind % 4 == 1;
        break;
    }
    case 4: {
        int32_t magic;
        if (!in.Int32(&magic))
            return false;
        block->iMagic = m.block.iMagic = (magic & 1) ? PLUGIN_INFO_MAGIC : (uint32_t)magic;
        break;
    }
    default: {
        int offset;
        int32_t value;
        if (!in.Int16(&offset) || !in.Int32(&value))
            return false;
        size_t at = (size_t)(offset & 0x7FFF) * 4 % sizeof(PluginInfoTable);
        // The decoder's id stays one of the kinds above.
        if (at == offsetof(PluginInfoTable, iPid))
            break;
        memcpy((char *)block + at, &value, 4);
        memcpy((char *)&m.block + at, &value, 4);
        break;
    }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_capture = new StdoutCapture;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // As the host sets a block up: zeros, the magic value, no decoder.
    std::unique_ptr<PluginInfoTable> block(new PluginInfoTable);
    memset(block.get(), 0, sizeof *block);
    block->iMagic = PLUGIN_INFO_MAGIC;
    Model m;
    memcpy(&m.block, block.get(), sizeof m.block);
    m.decoderRunning = false;
    g_pInfoTab = block.get();
    g_pch = block.get();

    FuzzInput in(data, size);
    while (RunOp(block.get(), m, in)) {
    }
    g_pInfoTab = nullptr;
    g_pch = nullptr;
    return 0;
}
