// The host's half of the plug-in control block: attach it, post a command
// and wait for the answer, print it.
#ifndef SIM_HOST_CONTROL_BLOCK_H
#define SIM_HOST_CONTROL_BLOCK_H

#include "plproxy/PyxPlugin_com.h"

#include <stdio.h>

// Opens the block, or creates it when it does not exist yet (a create on an
// existing block would drop a posted command). 0, or -1.
int HostBlock_Attach(PluginInfoTable **block);

// Posts code with its parameter: the command words first, then the
// handshake word with release order. Refuses (-1) while an earlier command
// is still posted, since the plug-in may be reading its words; 0 when posted.
int HostBlock_Post(PluginInfoTable *block, int code, int param);

// Waits up to seconds for the answer (iCmdState DONE) and stores iResult.
// 0 when answered, -1 when the time ran out (the command stays posted).
int HostBlock_WaitAnswer(PluginInfoTable *block, double seconds, int *result);

// Waits up to seconds for the mailbox to be free (nothing posted). 0 or -1.
int HostBlock_WaitFree(PluginInfoTable *block, double seconds);

// Every field of the block, one "name = value" line each.
void HostBlock_Print(const PluginInfoTable *block, FILE *to);

#endif
