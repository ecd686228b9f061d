// vorlane-relay under the Windows service control manager. The process the
// manager starts (with --service NAME) hands its main thread to the
// dispatcher and runs the relay in the service's main function; the control
// handler turns stop, shutdown and paramchange into the stop and reload
// requests that Ctrl+C and SIGHUP make elsewhere (process_signals.h), so a
// stopped service drains exactly as a relay in a console does.
#pragma once

#include <functional>
#include <string>

inline constexpr int kNotStartedAsService = -1;

// Runs `relay` as the service `name` and returns its exit code once the
// service has stopped; kNotStartedAsService when the process was not started
// by the service control manager (started from a console, say).
int RunAsWindowsService(const std::string& name, std::function<int()> relay);

// What the relay reports through NotifyServiceManager; nothing when the
// process is not a service. START_PENDING goes before the relay starts;
// RUNNING once it listens (and again after a reload).
void ReportServiceRunning();
// STOP_PENDING, its checkpoint moved on every second until STOPPED, so the
// manager sees a drain of any length making progress.
void ReportServiceStopPending();
// STOPPED with the exit code: nonzero as a service-specific error.
void ReportServiceStopped(int exitCode);
