// One run of the access-point address tool.
#pragma once

// Reads the configured network, scans for it, logs and stores its access
// point's address (also an empty one, so no stale address stays). Returns
// the program's exit status, always 0.
int RunApaddr();
