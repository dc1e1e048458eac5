// The feeder's side of the command mailbox in the control block.
#ifndef TSFEED_PLUGIN_COMMAND_H
#define TSFEED_PLUGIN_COMMAND_H

// Looks at the mailbox once. Answers a posted command completely (iResult,
// then iCmdState = CMD_STATE_DONE), or leaves a decoder-range command posted
// while the decoder runs. Returns 1 when it has just answered the stop
// command, else 0. Idle cost: two shared-memory word loads.
int ExecPluginCommand();

#endif
