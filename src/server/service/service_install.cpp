/*
 * Registers and removes the relay as a Windows service through the service control manager.
 * Install builds the command line from this program's path and the absolute config and key-file
 * paths, creates an auto-start own-process service and sets its description. Uninstall refuses a
 * service whose stored command line lacks the marks Install writes. Otherwise it asks the service
 * to stop, polls for a bounded time, then deletes it either way. A failure prints one line and
 * returns 1.
 */
#include "server/service/service_install.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <vector>

#include "settings/setting_keys.h"

namespace {

// RunsThisRelay looks for this option between spaces, so ServiceCommand must keep writing it that
// way.
constexpr char kServiceOption[] = "--service";
// The longest drain, with room for the engine's last close and a slow start
// of the stop: past it the service is removed once it has stopped.
constexpr std::chrono::seconds kStopPatience{kLargestDrainSeconds + 30};
// Up to four status queries a second while waiting.
constexpr std::chrono::milliseconds kStopPoll{250};

// Owns one manager or service handle and closes it once, on destruction. Copying is removed so
// that no two owners close the same handle. A null handle means the open failed.
class ServiceHandle {
  public:
    explicit ServiceHandle(SC_HANDLE handle) : m_handle(handle) {}
    ~ServiceHandle() {
        if (m_handle != nullptr) {
            CloseServiceHandle(m_handle);
        }
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;

    SC_HANDLE Get() const { return m_handle; }
    explicit operator bool() const { return m_handle != nullptr; }

  private:
    SC_HANDLE m_handle;
};

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// GetFullPathNameA returns the length without the terminator on success, and the needed size
// including it when the buffer is short. So length < size means done, and length + 1 fits the
// second try. A failure leaves the path as given. Example: relay.ini, run from C:\relay, gives
// C:\relay\relay.ini.
std::string FullPath(const std::string& path) {
    std::vector<char> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD length = GetFullPathNameA(path.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0) {
            return path;
        }
        if (length < buffer.size()) {
            return std::string(buffer.data(), length);
        }
        buffer.resize(length + 1);
    }
    return path;
}

// A null module names this process's own executable; 32768 chars covers the longest Windows path.
std::string ProgramPath() {
    std::vector<char> buffer(32768);
    const DWORD length =
        GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    return std::string(buffer.data(), length);
}

// The failure as one line; a refusal for want of rights says how to get them.
int Failed(const std::string& what, DWORD error) {
    std::string text = what + ": ";
    if (error == ERROR_ACCESS_DENIED) {
        text += "access denied: run the command prompt as administrator";
    } else {
        text += std::system_category().message(static_cast<int>(error));
    }
    PrintUsageError(text);
    return 1;
}

// The command line the service control manager runs.
std::string ServiceCommand(const std::string& name, const RelayOptions& options) {
    std::string command = Quoted(ProgramPath()) + " " + kServiceOption + " " + Quoted(name) +
                          " --config " + Quoted(FullPath(*options.configPath));
    if (options.keyFilePath) {
        command += " --key-file " + Quoted(FullPath(*options.keyFilePath));
    }
    return command;
}

// True when NAME runs this program as a service: anything else (a system
// service named by mistake) is not ours to remove.
bool RunsThisRelay(SC_HANDLE service) {
    DWORD needed = 0;
    QueryServiceConfigA(service, nullptr, 0, &needed);
    std::vector<char> buffer(needed == 0 ? sizeof(QUERY_SERVICE_CONFIGA) : needed);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service, config, static_cast<DWORD>(buffer.size()), &needed) ||
        config->lpBinaryPathName == nullptr) {
        return false;
    }
    const std::string command = config->lpBinaryPathName;
    return command.find(std::string(" ") + kServiceOption + " ") != std::string::npos &&
           command.find("vorlane-relay") != std::string::npos;
}

// Asks the service to stop and waits, bounded, for its drain to end.
bool Stopped(SC_HANDLE service) {
    SERVICE_STATUS status{};
    if (!ControlService(service, SERVICE_CONTROL_STOP, &status) &&
        GetLastError() == ERROR_SERVICE_NOT_ACTIVE) {
        return true;
    }
    const auto deadline = std::chrono::steady_clock::now() + kStopPatience;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!QueryServiceStatus(service, &status)) {
            return false;
        }
        if (status.dwCurrentState == SERVICE_STOPPED) {
            return true;
        }
        std::this_thread::sleep_for(kStopPoll);
    }
    return false;
}

}  // namespace

// The manager is opened with create rights only, and the new service with SERVICE_CHANGE_CONFIG
// only, which is all the description needs. The two clash codes cover a taken service name and a
// taken display name.
int InstallService(const std::string& name, const RelayOptions& options) {
    const std::string what = "--install-service '" + name + "'";
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        return Failed(what, GetLastError());
    }
    const std::string command = ServiceCommand(name, options);
    const std::string displayName = "Vorlane relay (" + name + ")";
    const ServiceHandle service(
        CreateServiceA(manager.Get(), name.c_str(), displayName.c_str(), SERVICE_CHANGE_CONFIG,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                       command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_EXISTS || error == ERROR_DUPLICATE_SERVICE_NAME) {
            PrintUsageError(what +
                            ": a service of that name exists already (remove it first "
                            "with --uninstall-service)");
            return 1;
        }
        return Failed(what, error);
    }
    std::string description =
        "Relays TCP clients as the config file " + FullPath(*options.configPath) + " says.";
    // SERVICE_DESCRIPTIONA takes a non-const char pointer, hence the mutable string and data().
    SERVICE_DESCRIPTIONA text{description.data()};
    ChangeServiceConfig2A(service.Get(), SERVICE_CONFIG_DESCRIPTION, &text);
    std::printf("vorlane-relay: installed the service '%s', starting with Windows: %s\n",
                name.c_str(), command.c_str());
    std::fflush(stdout);
    return 0;
}

// Opens the service with exactly the rights used below: stop, status query, config query and
// delete. A service that did not stop in time is still deleted; the manager removes it once it
// stops, as the second message says.
int UninstallService(const std::string& name) {
    const std::string what = "--uninstall-service '" + name + "'";
    const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        return Failed(what, GetLastError());
    }
    const ServiceHandle service(
        OpenServiceA(manager.Get(), name.c_str(),
                     SERVICE_STOP | SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG | DELETE));
    if (!service) {
        const DWORD error = GetLastError();
        if (error == ERROR_SERVICE_DOES_NOT_EXIST) {
            PrintUsageError(what + ": no service of that name");
            return 1;
        }
        return Failed(what, error);
    }
    if (!RunsThisRelay(service.Get())) {
        PrintUsageError(what + ": that service does not run vorlane-relay; left as it is");
        return 1;
    }
    const bool stopped = Stopped(service.Get());
    if (!DeleteService(service.Get())) {
        return Failed(what, GetLastError());
    }
    std::printf(stopped ? "vorlane-relay: stopped and removed the service '%s'\n"
                        : "vorlane-relay: removed the service '%s'; it goes once it has stopped\n",
                name.c_str());
    std::fflush(stdout);
    return 0;
}
