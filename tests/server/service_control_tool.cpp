// A service control manager client for the service tests under Wine, which
// has no `sc control`: starts a service, sends it a control code, and watches
// its reported status. Every wait is bounded; the exit code says whether the
// call and the wait succeeded.
//   service_control_tool start NAME              start; wait for RUNNING
//   service_control_tool control NAME stop|paramchange
//   service_control_tool watch NAME              one line per status change until STOPPED
//   service_control_tool query NAME              one status line
//   service_control_tool hold                    runs until its stdin ends
// Wine ends its service processes once no other program runs in the prefix,
// and starts every automatic service again with the next one: a test holds
// the prefix with `hold` from before the install to after the removal.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

namespace {

constexpr std::chrono::seconds kPatience{90};
constexpr std::chrono::milliseconds kPoll{50};
constexpr std::chrono::minutes kHoldAtMost{10};

const char* StateName(DWORD state) {
    switch (state) {
        case SERVICE_STOPPED:
            return "STOPPED";
        case SERVICE_START_PENDING:
            return "START_PENDING";
        case SERVICE_STOP_PENDING:
            return "STOP_PENDING";
        case SERVICE_RUNNING:
            return "RUNNING";
        default:
            return "OTHER";
    }
}

std::string StatusLine(const SERVICE_STATUS& status) {
    char line[200];
    std::snprintf(line, sizeof line,
                  "state=%s checkpoint=%lu wait_hint=%lu accepts=%lu exit=%lu specific=%lu",
                  StateName(status.dwCurrentState), status.dwCheckPoint, status.dwWaitHint,
                  status.dwControlsAccepted, status.dwWin32ExitCode,
                  status.dwServiceSpecificExitCode);
    return line;
}

int Failed(const char* step) {
    const DWORD error = GetLastError();
    std::printf("%s failed: %lu %s\n", step, error,
                std::system_category().message(static_cast<int>(error)).c_str());
    return 1;
}

// Prints each status that differs from the one before until `done` holds or the patience ends.
template <class Done>
int Watch(SC_HANDLE service, Done done) {
    std::string last;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service, &status)) {
            return Failed("QueryServiceStatus");
        }
        const std::string line = StatusLine(status);
        if (line != last) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
            last = line;
        }
        if (done(status)) {
            return 0;
        }
        std::this_thread::sleep_for(kPoll);
    }
    std::printf("timed out\n");
    return 1;
}

}  // namespace

// Until stdin ends, or for the longest test at most. It connects to the
// manager first, so that Wine's manager is a child of this process (whose
// output goes nowhere) and not of a later one, whose output pipe it would
// keep open; then says so.
int Hold() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return Failed("OpenSCManager");
    }
    std::printf("holding\n");
    std::fflush(stdout);
    std::thread([] {
        std::this_thread::sleep_for(kHoldAtMost);
        ExitProcess(1);
    }).detach();
    while (std::getchar() != EOF) {
    }
    CloseServiceHandle(manager);
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
        return Hold();
    }
    if (argc < 3) {
        std::printf("usage: service_control_tool start|control|watch|query NAME [CODE] | hold\n");
        return 2;
    }
    const std::string verb = argv[1];
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (manager == nullptr) {
        return Failed("OpenSCManager");
    }
    SC_HANDLE service = OpenServiceA(manager, argv[2], SERVICE_ALL_ACCESS);
    if (service == nullptr) {
        return Failed("OpenService");
    }
    int code = 0;
    if (verb == "start") {
        if (!StartServiceA(service, 0, nullptr)) {
            code = Failed("StartService");
        } else {
            code = Watch(service, [](const SERVICE_STATUS& status) {
                return status.dwCurrentState == SERVICE_RUNNING ||
                       status.dwCurrentState == SERVICE_STOPPED;
            });
        }
    } else if (verb == "control" && argc == 4) {
        const DWORD control =
            std::strcmp(argv[3], "stop") == 0 ? SERVICE_CONTROL_STOP : SERVICE_CONTROL_PARAMCHANGE;
        SERVICE_STATUS status{};
        code = ControlService(service, control, &status) ? 0 : Failed("ControlService");
        if (code == 0) {
            std::printf("%s\n", StatusLine(status).c_str());
        }
    } else if (verb == "watch") {
        code = Watch(service, [](const SERVICE_STATUS& status) {
            return status.dwCurrentState == SERVICE_STOPPED;
        });
    } else if (verb == "query") {
        code = Watch(service, [](const SERVICE_STATUS&) { return true; });
    } else {
        std::printf("unknown: %s\n", verb.c_str());
        code = 2;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return code;
}
