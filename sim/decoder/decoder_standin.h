// The decoder program's stand-in (installed as /usr/local/bin/dide_zazoruzo
// by the sandboxed tests and the demo). It records its argument list, one
// argument a line, in $SIM_DECODER_ARGS (default /tmp/decoder-args.txt),
// attaches the control block, sets bDecoderOk to 1 once it runs, answers the
// decoder-range commands that the feeder leaves posted while it runs, and
// ends when a feeder raises status 4 to replace it (after
// $SIM_DECODER_STOP_DELAY_MS milliseconds when that is set), or on SIGTERM.
#ifndef SIM_DECODER_DECODER_STANDIN_H
#define SIM_DECODER_DECODER_STANDIN_H

#include "plproxy/PyxPlugin_com.h"

#include <sys/types.h>

constexpr const char *SIM_DECODER_ARGS_ENV = "SIM_DECODER_ARGS";
constexpr const char *SIM_DECODER_ARGS_DEFAULT = "/tmp/decoder-args.txt";
constexpr const char *SIM_DECODER_STOP_DELAY_ENV = "SIM_DECODER_STOP_DELAY_MS";
// When set, the decoder that ends on status 4 writes "status 4 kind K" there
// (K: the status kind it read with it), so a test need not catch the short
// moment the 4 stands.
constexpr const char *SIM_DECODER_END_ENV = "SIM_DECODER_END";

// Commands of the decoder range: the running decoder's own.
constexpr int DECODER_FIRST_COMMAND = 124;
constexpr int DECODER_LAST_COMMAND = 244;

int DecoderStandIn_Run(int argc, char **argv);

// Looks at the mailbox once, as the decoder whose process id is self. A
// decoder-range command posted to a set-up block is answered when self is
// the decoder the block records: a set stores its parameter in the setting
// slot the feeder uses for it (so a get answers the same whichever side
// serves it) and answers 0, a get answers the slot, any other code of the
// range answers 0. Returns 1 when it answered, else 0 (nothing written).
int DecoderStandIn_Answer(PluginInfoTable *block, pid_t self);

#endif
