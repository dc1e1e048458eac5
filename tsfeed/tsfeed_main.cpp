// tsfeed: the host's plug-in that feeds the DVB-T transport stream into the
// stream queue. Started by the host with SERVICE FIRST SECOND.
#include "tsfeed/player_loop.h"

int main(int argc, char **argv) { return RunFeeder(argc, argv); }
