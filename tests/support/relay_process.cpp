/*
 * Builds command lines for the relay binary and reads the ports it reports back out of its stderr
 * log. RelayOptions puts the binary first and the arguments after it; InFrontOf and OnPortZero add
 * the fixed arguments around a test's own. ListeningRelay starts the process at construction, and
 * WaitUntilListening then polls the log through WaitForLoggedPort and LoggedPort. StartRelay does
 * both steps and hands the process out with Take.
 */
#include "relay_process.h"

#include <signal.h>

#include <chrono>
#include <regex>

#include "wait.h"

namespace testing_support {
namespace {

// The environment and the stderr routing pass through unchanged.
ChildOptions RelayOptions(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& environment, StderrTo stderrTo) {
    ChildOptions options;
    options.argv = {VORLANE_RELAY_PATH};
    options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
    options.environment = environment;
    options.stderrTo = stderrTo;
    return options;
}

std::vector<std::string> InFrontOf(const std::string& targetHost, std::uint16_t targetPort,
                                   std::vector<std::string> extraArguments) {
    // A drain timeout of 0 keeps stopping from waiting on open connections; the caller's extra
    // arguments follow these.
    std::vector<std::string> arguments = {"--target",        targetHost,
                                          "--target-port",   std::to_string(targetPort),
                                          "--drain-timeout", "0"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    return arguments;
}

std::vector<std::string> OnPortZero(const std::vector<std::string>& arguments) {
    // Listening on port 0 lets the system choose, so tests in parallel do not collide.
    std::vector<std::string> listening = {"--listen", "0"};
    listening.insert(listening.end(), arguments.begin(), arguments.end());
    return listening;
}

// Long enough for a sanitizer build on a loaded machine.
constexpr std::chrono::milliseconds kStartPatience{20000};

}  // namespace

RelayProcess::RelayProcess(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment, StderrTo stderrTo)
    : ChildProcess(RelayOptions(arguments, environment, stderrTo)) {}

// SIGKILL, not a graceful stop.
RelayProcess::~RelayProcess() {
    // No drain to wait for: what the test wanted to see has been seen.
    Signal(SIGKILL);
}

std::uint16_t LoggedPort(const std::string& log, const std::string& event, int nth) {
    // Both engines write one line shape: "... event=listening address=:: port=N ...".
    const std::regex line(" event=" + event + "(?: [^\n]*?)? port=(\\d+)[^\n]*\n");
    // Matches are counted from 1, so an nth of 0 or less never matches and yields 0.
    int seen = 0;
    for (auto match = std::sregex_iterator(log.begin(), log.end(), line);
         match != std::sregex_iterator(); ++match) {
        if (++seen == nth) {
            return static_cast<std::uint16_t>(std::stoul((*match)[1].str()));
        }
    }
    return 0;
}

std::uint16_t WaitForLoggedPort(ChildProcess& relay, const std::string& event, int nth) {
    std::uint16_t port = 0;
    // Polls until a port shows up or the relay exits; if kStartPatience runs out first, port is
    // still 0.
    WaitUntil(
        [&] {
            // Read before testing for the exit, so a line printed just before it counts.
            port = LoggedPort(relay.Stderr(), event, nth);
            return port != 0 || !relay.Running();
        },
        kStartPatience);
    return port;
}

ListeningRelay::ListeningRelay(const std::vector<std::string>& arguments,
                               const std::vector<std::string>& environment)
    : m_process(std::make_unique<RelayProcess>(OnPortZero(arguments), environment)) {}

ListeningRelay::ListeningRelay(std::uint16_t targetPort, std::vector<std::string> extraArguments)
    : ListeningRelay("127.0.0.1", targetPort, std::move(extraArguments)) {}

ListeningRelay::ListeningRelay(const std::string& targetHost, std::uint16_t targetPort,
                               std::vector<std::string> extraArguments)
    : ListeningRelay(InFrontOf(targetHost, targetPort, std::move(extraArguments))) {}

bool ListeningRelay::WaitUntilListening() {
    // The first "listening" line, since nth defaults to 1.
    m_port = WaitForLoggedPort(*m_process, "listening");
    return m_port != 0;
}

std::unique_ptr<RelayProcess> StartRelay(const std::vector<std::string>& arguments, int* port,
                                         const std::vector<std::string>& environment) {
    // If it never listens, the relay goes out of scope on return and its destructor kills the
    // process.
    ListeningRelay relay(arguments, environment);
    if (!relay.WaitUntilListening()) {
        return nullptr;
    }
    *port = relay.Port();
    // Moving the process out leaves the local relay with nothing to kill when it is destroyed.
    return relay.Take();
}

}  // namespace testing_support
