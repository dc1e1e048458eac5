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

extern ShmQueue g_MsgQ;          // the stream queue, written by the feeder
extern ShmQueue g_EvtQ_A;        // the host's event queue
extern int g_bFirstPacket;       // 1 once the first packets of this process were read
extern unsigned int g_counter;   // non-empty reads since start-up

#endif
