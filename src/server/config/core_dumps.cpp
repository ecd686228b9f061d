/*
 * On Linux, clears the process's dumpable flag; elsewhere does nothing.
 */
#include "server/config/core_dumps.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

void StopCoreDumps() {
#ifdef __linux__
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}
