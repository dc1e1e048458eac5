// The feeder's whole run: start-up, the packet loop, shutdown.
#ifndef TSFEED_PLAYER_LOOP_H
#define TSFEED_PLAYER_LOOP_H

// Exit status of the feeder: 0 after the stop command; 2 for a command line
// it cannot use; 1 when the control block can be neither opened nor created.
int RunFeeder(int argc, char **argv);

#endif
