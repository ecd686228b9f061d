// What a listen that failed means to whoever runs the relay: the port, and a
// hint that follows the system's error (a port in use, one below 1024
// without the right to bind it, an address this host does not have).
#pragma once

#include <string>
#include <system_error>

#include "relay/relay_events.h"

// Nothing particular to say: an empty text.
std::string ListenFailureHint(ListenStep step, std::error_code error, int port);
