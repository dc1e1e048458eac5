// The console log line shared by the library and the feeder.
#include "plproxy/PyxPlugin_com.h"
#include "plproxy/plugin_log_line.h"

#include <stdarg.h>
#include <stdio.h>
#include <time.h>
#include <unistd.h>

void WritePluginLogLine(FILE *out, time_t now, int pid, const char *file, int line, const char *message)
{
    struct tm *local = localtime(&now);
    int hour = local ? local->tm_hour : 0;
    int minute = local ? local->tm_min : 0;
    int second = local ? local->tm_sec : 0;

    fprintf(out, "[%d]<%s:%5d>[%02d:%02d:%02d] %s", pid, file, line, hour, minute, second, message);
}

extern "C" void PluginLog(int on, const char *file, int line, const char *format, ...)
{
    if (on == 0)
        return;

    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, sizeof message, format, args);
    va_end(args);

    // Through the buffered standard output, not flushed.
    WritePluginLogLine(stdout, time(nullptr), (int)getpid(), file ? file : "", line, message);
}
