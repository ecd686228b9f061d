// What a start that failed means to whoever runs the relay, in the log's own
// words: for a failed listen the port and a hint that follows the system's
// error (a port in use, one below 1024 without the right to bind it, an
// address this host does not have); for a refused start, why.
#pragma once

#include <string>
#include <system_error>

#include "relay/relay_events.h"

// Nothing particular to say: an empty text.
std::string ListenFailureHint(ListenStep step, std::error_code error, int port);
// The hint, or else what failed in general.
std::string ListenFailureText(ListenStep step, std::error_code error, int port);
// Why the engine refused to start. A headless relay has no window and no
// Setting.ini of the window's: its words name its own keys and options.
std::string RefusedStartText(const StartRefused& refused);
