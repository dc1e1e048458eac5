// The log line as PluginLog writes it, with the clock and the process id
// passed in: the library's own seam, so that a test can hold the time still.
// Not part of the header the host compiles.
#ifndef PLPROXY_PLUGIN_LOG_LINE_H
#define PLPROXY_PLUGIN_LOG_LINE_H

#include <stdio.h>
#include <time.h>

// Writes "[pid]<file:line>[hh:mm:ss] message" to out, the time being now
// broken down into local time; no line end is added.
void WritePluginLogLine(FILE *out, time_t now, int pid, const char *file, int line, const char *message);

#endif
