// Makes sure the decoder program runs once the feeder has started.
#ifndef TSFEED_DECODER_SUPERVISOR_H
#define TSFEED_DECODER_SUPERVISOR_H

// Keeps the decoder recorded in the control block when it runs, is healthy,
// young and of the feeder's type; otherwise raises status 4, waits for a
// running one to end, and starts a new one with the display settings,
// recording it in the block. Status 0 (kind 3) at the end. Returns 0; -1 on
// every call after the first in a process, and when no block is attached.
int CreateDecoderThread();

#endif
