// plhost: the host application's stand-in. A firmware engineer plays the
// host with it, on a PC or on the box.
#include "sim/host/host_commands.h"

#include <stdio.h>
#include <string.h>

namespace {

// Binds a subcommand word to its handler; main passes the handler argv shifted by one, so the
// handler's argv[0] is the subcommand word.
struct HostCommand {
    const char *name;
    int (*run)(int argc, char **argv);
    const char *summary;
};

// Usage lists the commands in this order, and main runs the first entry whose name matches
// exactly.
const HostCommand kCommands[] = {
    {"listen", HostListen, "create the event queue; print events and stream statistics"},
    {"feed", HostFeed, "play the plug-in: write a TS file into the stream queue"},
    {"magic", HostMagic, "create or open the control block and store (--clear: clear) its magic value"},
    {"post", HostPost, "post a command to the plug-in and wait for its result"},
    {"decoder-ok", HostDecoderOk, "set the decoder health flag of the control block"},
    {"block", HostBlockShow, "print every field of the control block"},
    {"run", HostRun, "the host around one feeder run: start tsfeed, read, post, stop, summarise"},
};

int Usage()
{
    fprintf(stderr, "usage: plhost COMMAND [ARGS...]\n");
    for (const HostCommand &c : kCommands)
        fprintf(stderr, "  %-10s %s\n", c.name, c.summary);
    // Both a missing and an unknown command print the list and exit with status 2.
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2)
        return Usage();
    for (const HostCommand &c : kCommands)
        if (strcmp(argv[1], c.name) == 0)
            return c.run(argc - 1, argv + 1);
    return Usage();
}
