// The subcommands of plhost, the host application's stand-in. Each takes
// the arguments after its name (argv[0] is the subcommand) and returns the
// exit status.
#ifndef SIM_HOST_HOST_COMMANDS_H
#define SIM_HOST_HOST_COMMANDS_H

#include "plproxy/PyxPlugin_com.h"

#include <stdio.h>

int HostListen(int argc, char **argv);
int HostFeed(int argc, char **argv);
int HostMagic(int argc, char **argv);
int HostPost(int argc, char **argv);
int HostDecoderOk(int argc, char **argv);
int HostBlockShow(int argc, char **argv);
int HostRun(int argc, char **argv);

void HostPrintEvent(const PluginEvent *event, FILE *to);

// The host's reading side: opens the file the stream goes to (when a path
// is given) and creates the event queue. 0, or 1 after a message.
int HostStartReading(const char *outPath, FILE **out, ShmQueue *events);

#endif
