// Holds the stop and reload signals before any initialiser runs, not on
// main's first line: a SIGHUP sent the moment the relay is started
// (systemctl reload racing a start) would otherwise end it by the default
// action while the libraries' and the program's static initialisers run.
// Linked into the vorlane-relay program alone: a test program that held them
// would pass the held mask on to every child it starts.
//
// What is left: the time from exec to here, in which the dynamic loader maps
// and relocates the libraries. A signal then still has its default action; no
// program can close that window from inside, only a sender that waits for
// readiness (as systemd does with Type=notify).
#include "server/service/process_signals.h"

#ifndef _WIN32
namespace {

void HoldSignalsBeforeInitialisers() {
    HoldSignals();
}

}  // namespace

#ifdef __linux__
// The loader calls the program's pre-initialisers before the initialisers of
// every library (the C++ runtime's, libgcrypt's) and of the program.
__attribute__((section(".preinit_array"),
               used)) void (*const kHoldSignalsFirst)() = &HoldSignalsBeforeInitialisers;
#else
// 101 is the first priority a program may use (the default is 65535): before
// the program's other initialisers, after the libraries'.
__attribute__((constructor(101))) void HoldSignalsEarly() {
    HoldSignalsBeforeInitialisers();
}
#endif
#endif
