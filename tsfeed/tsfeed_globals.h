// Process-global state of the stream feeder. The feeder is single-threaded;
// everything here is touched by its main thread only.
#ifndef TSFEED_TSFEED_GLOBALS_H
#define TSFEED_TSFEED_GLOBALS_H

#include "plproxy/PyxPlugin_com.h"

// The attached control block. g_pch is a copy of g_pInfoTab taken right
// after attaching; the command and status words are reached through it, the
// decoder bookkeeping, settings and iMagic through g_pInfoTab.
extern PluginInfoTable *g_pInfoTab;
extern PluginInfoTable *g_pch;

#endif
