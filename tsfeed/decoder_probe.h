// Whether the decoder recorded in the control block is gone.
#ifndef TSFEED_DECODER_PROBE_H
#define TSFEED_DECODER_PROBE_H

#include <sys/types.h>

// 0 only when no process pid exists (ESRCH); 1 when it exists and also when
// the probe fails for another reason (a process of another user).
int decoder_IsProcAlive(pid_t pid);

// 1 when the decoder is DOWN: iPid is 0 (no probe then) or names no process;
// 0 while that process exists.
int decoder_IsPlayerAlive();

#endif
