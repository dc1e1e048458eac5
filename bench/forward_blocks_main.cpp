// forward_blocks N: forwards N blocks through ForwardBlocks and exits, for
// valgrind (instructions per block) and strace (system calls per block).
#include "bench/forward_block.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    long n = argc > 1 ? atol(argv[1]) : 100000;
    static ForwardBench fb;
    if (!ForwardBench_Init(&fb)) {
        fprintf(stderr, "forward_blocks: no shared memory\n");
        return 1;
    }
    long taken = ForwardBlocks(&fb, n);
    ForwardBench_Close(&fb);
    printf("forward_blocks: %ld of %ld blocks forwarded\n", taken, n);
    return taken == n ? 0 : 1;
}
