// vorlane-relay: the relay engine without a window.
// Exit codes: 0 after a stop request (or --help, --version, a good --check-config,
// a service installed or removed), 1 when listening or the metrics endpoint cannot
// start (or the service control manager refused), 2 for a malformed option, config
// file or config value, or a log file that cannot be opened.
#include <chrono>
#include <cstdio>
#include <variant>

#include "platform/net.h"
#include "server/config/relay_config.h"
#include "server/config/relay_options.h"
#include "server/config/resolved_config.h"
#include "server/logging/log_file.h"
#include "server/logging/log_writer.h"
#include "server/service/process_signals.h"
#include "server/service/relay_service.h"

#ifdef _WIN32
#include "server/service/service_install.h"
#include "server/service/windows_service.h"
#endif

namespace {

constexpr std::chrono::seconds kLastLinesTime{1};

// A service's config mistake goes to the log beside its config file: it
// has no console, and the config named no other log.
void LogServiceConfigError(const RelayOptions& options, const std::string& message) {
    auto opened = OpenLogFile(LogBesideConfig(*options.configPath));
    if (auto* file = std::get_if<LogFileHandle>(&opened)) {
        LogWriter log(file->get(), LogLevel::Error, LogStyle::Stamped);
        log.Write(LogLine(LogLevel::Error, "config_failed").Add("error", message));
    }
}

// Runs the relay until a stop request is carried out. The log goes to
// LogFile, else to stderr; a service (no console) logs to LogFile, else
// beside its config file, statistics lines included.
int RunRelay(const RelayOptions& options, bool asService) {
    auto loaded = LoadRelayConfig(options);
    if (const auto* error = std::get_if<ConfigError>(&loaded)) {
        if (asService) {
            LogServiceConfigError(options, error->message);
        } else {
            PrintUsageError(error->message);
        }
        return 2;
    }
    RelayConfig config = std::get<RelayConfig>(std::move(loaded));
    if (options.checkConfig) {
        std::fputs(FormatResolvedConfig(config).c_str(), stdout);
        std::fflush(stdout);
        return 0;
    }

    std::string logPath = config.logFile;
    if (logPath.empty() && asService) {
        logPath = LogBesideConfig(*options.configPath);
    }
    LogFileHandle logFile;
    if (!logPath.empty()) {
        auto opened = OpenLogFile(logPath);
        if (const auto* reason = std::get_if<std::string>(&opened)) {
            PrintUsageError(std::string(RowOf(Setting::LogFile).key) + " '" + logPath +
                            "': cannot open it: " + *reason);
            return 2;
        }
        logFile = std::get<LogFileHandle>(std::move(opened));
    }
    std::FILE* logStream = logFile ? logFile.get() : stderr;
    std::FILE* statsStream = logFile ? logStream : stdout;
    const LogStyle style =
        !logFile && LogWriter::StderrIsJournal() ? LogStyle::Journal : LogStyle::Stamped;
    LogWriter log(logStream, config.logLevel, style);
    LogWriter statsOut(statsStream, config.logLevel, style);
    // Outlives the service, so that a second stop ends even its drain at once.
    const SignalWatch signals([&log, &statsOut] {
        log.Write(LogLine(LogLevel::Warn, "stopped_at_once"));
        // What is queued goes out, unless the streams block: the point is to end now.
        statsOut.FlushWithin(kLastLinesTime);
        log.FlushWithin(kLastLinesTime);
    });
    RelayService service(options, std::move(config), log, statsOut);
    return service.Run();
}

#ifdef _WIN32
// What the options ask of the service control manager, if anything; the
// exit code, or std::nullopt to run the relay in this console.
std::optional<int> RunServiceCommand(const RelayOptions& options) {
    if (options.uninstallService) {
        return UninstallService(*options.uninstallService);
    }
    if (options.installService) {
        // A config that would not run is not installed.
        auto loaded = LoadRelayConfig(options);
        if (const auto* error = std::get_if<ConfigError>(&loaded)) {
            PrintUsageError(error->message);
            return 2;
        }
        return InstallService(*options.installService, options);
    }
    if (options.serviceName) {
        const int code = RunAsWindowsService(*options.serviceName,
                                             [&options] { return RunRelay(options, true); });
        if (code == kNotStartedAsService) {
            PrintUsageError(
                "--service: only the service control manager starts the relay "
                "so; register it with --install-service");
            return 2;
        }
        return code;
    }
    return std::nullopt;
}
#endif

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a SIGHUP or SIGTERM while the config is read
    // would otherwise end the process by its default action.
    HoldSignals();
    if (!net::StartSockets()) {
        PrintUsageError("cannot start the sockets library");
        return 1;
    }
    const ParsedCommandLine commandLine = ParseCommandLine(argc, argv);
    if (!commandLine.options) {
        return commandLine.exitCode;
    }
#ifdef _WIN32
    if (const auto code = RunServiceCommand(*commandLine.options)) {
        return *code;
    }
#endif
    return RunRelay(*commandLine.options, false);
}
