// The decoder program's stand-in (installed as /usr/local/bin/dide_zazoruzo
// by the sandboxed tests and the demo). It records its argument list, one
// argument a line, in $SIM_DECODER_ARGS (default /tmp/decoder-args.txt),
// attaches the control block, sets bDecoderOk to 1 once it runs, and ends
// when a feeder raises status 4 to replace it (after $SIM_DECODER_STOP_DELAY_MS
// milliseconds when that is set), or on SIGTERM.
#ifndef SIM_DECODER_DECODER_STANDIN_H
#define SIM_DECODER_DECODER_STANDIN_H

constexpr const char *SIM_DECODER_ARGS_ENV = "SIM_DECODER_ARGS";
constexpr const char *SIM_DECODER_ARGS_DEFAULT = "/tmp/decoder-args.txt";
constexpr const char *SIM_DECODER_STOP_DELAY_ENV = "SIM_DECODER_STOP_DELAY_MS";

int DecoderStandIn_Run(int argc, char **argv);

#endif
