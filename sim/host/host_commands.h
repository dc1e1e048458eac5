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

#endif
