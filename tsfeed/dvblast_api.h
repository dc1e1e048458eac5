// The TS-input library the feeder links against (libdvblast, a shared
// library of its own so the device's build can take its place). Only what
// the feeder relies on is declared here.
#ifndef TSFEED_DVBLAST_API_H
#define TSFEED_DVBLAST_API_H

#ifdef __cplusplus
extern "C" {
#endif

// Prepares the input from the two numbers of the command line and the
// configuration file written just before. 0: ready; anything else: failure.
int init_DVBlast(int first, int second, const char *configFile);

// Places whole 188-byte transport packets, at most maxPackets, at the start
// of buffer. Returns their number; 0 or less: no packets this time.
int ReadTSPackage(unsigned char *buffer, int maxPackets);

// Closes the input; the result is not used.
int dvb_Close(void);

#ifdef __cplusplus
}
#endif

#endif
