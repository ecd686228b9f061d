// `vorlane-relay --install-service NAME` and `--uninstall-service NAME`:
// the relay registered with the Windows service control manager, and
// removed again. Each prints one line (the relay's errors' form on stderr)
// and returns the exit code: 0 done, 1 refused or failed.
#pragma once

#include <string>

#include "server/config/relay_options.h"

// Registers NAME to start with Windows as
//   "<this program>" --service "NAME" --config "<FILE, absolute>" [--key-file "<FILE, absolute>"]
// The key itself never joins the command line. The config is checked by
// the caller first.
int InstallService(const std::string& name, const RelayOptions& options);

// Stops NAME, waiting for its drain, and removes it. Refuses a service that
// this program did not register.
int UninstallService(const std::string& name);
