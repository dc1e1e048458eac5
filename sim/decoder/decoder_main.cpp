#include "sim/decoder/decoder_standin.h"

int main(int argc, char **argv) { return DecoderStandIn_Run(argc, argv); }
