/*
 * Prints one status line for each store outcome on standard output and flushes it at once.
 */
#include "apaddr/store_report.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

void ReportFailedStore(const char *path, const char *step, bool withError)
{
    // errno must still hold the failing step's error here, so this is called right after that step
    // with no other call in between.
    if (withError)
        printf("[-] save %s failed (%s: %s), old file kept.\n", path, step, strerror(errno));
    else
        printf("[-] save %s failed (%s), old file kept.\n", path, step);
    fflush(stdout);
}

void ReportWholeFileStore(const char *path)
{
    printf("[*] save %s: the address line cannot be changed alone, whole file written through QSettings.\n", path);
    fflush(stdout);
}

void ReportUndurableStore(const char *path, const char *step)
{
    printf("[-] save %s failed (%s: %s), new file may not survive a power cut.\n", path, step, strerror(errno));
    fflush(stdout);
}
