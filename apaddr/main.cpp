// apaddr: stores the MAC address of the configured Wi-Fi network's access
// point in the device settings file. Takes no arguments.
#include "apaddr/run_apaddr.h"

int main() { return RunApaddr(); }
