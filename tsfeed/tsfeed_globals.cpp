/*
 * Defines the feeder's process-wide state, starting with no control block attached.
 */
#include "tsfeed/tsfeed_globals.h"

PluginInfoTable *g_pInfoTab = nullptr;
PluginInfoTable *g_pch = nullptr;
ShmQueue g_MsgQ = {nullptr, -1, -1, 0};
ShmQueue g_EvtQ_A = {nullptr, -1, -1, 0};
int g_bFirstPacket = 0;
unsigned int g_counter = 0;
