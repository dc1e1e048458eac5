// The status pair of the control block, read by the host without a lock.
// Each place that raises a status writes the two words in its own fixed
// order; the second word is a release store, so the compiler can neither
// merge the two nor swap them, and a CPU with weak ordering keeps them too.
#ifndef TSFEED_STATUS_WORDS_H
#define TSFEED_STATUS_WORDS_H

#include <stdint.h>

inline void WriteStatusWords(int32_t *first, int32_t firstValue, int32_t *second, int32_t secondValue)
{
    __atomic_store_n(first, firstValue, __ATOMIC_RELAXED);
    __atomic_store_n(second, secondValue, __ATOMIC_RELEASE);
}

#endif
