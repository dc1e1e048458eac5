#include "tsfeed/tsfeed_globals.h"

PluginInfoTable *g_pInfoTab = nullptr;
PluginInfoTable *g_pch = nullptr;
