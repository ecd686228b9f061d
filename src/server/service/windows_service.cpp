#include "server/service/windows_service.h"

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "server/service/process_signals.h"

namespace {

// How often a stop in progress tells the manager it is still moving, and
// how long the manager is to wait for the next word: three beats.
constexpr std::chrono::seconds kStopBeat{1};
constexpr DWORD kStopWaitHintMs = 3000;
// The start takes a Wine or Windows process start and a bind; the manager
// waits this long before it calls the start hung.
constexpr DWORD kStartWaitHintMs = 30000;
constexpr DWORD kAcceptedWhileRunning =
    SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE;

// The one service of this process; every field under `lock`.
struct ServiceStatus {
    std::mutex lock;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    bool beating = false;
    std::condition_variable beatEnds;
    std::thread beat;
};

ServiceStatus gService;
std::string gName;
std::function<int()> gRelay;
int gExitCode = 0;

// Under gService.lock. A report with nobody to take it (no service) is dropped.
void SetState(DWORD state, DWORD accepted, DWORD waitHintMs) {
    if (gService.handle == nullptr) {
        return;
    }
    gService.status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    gService.status.dwCurrentState = state;
    gService.status.dwControlsAccepted = accepted;
    gService.status.dwWaitHint = waitHintMs;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
    gService.status.dwCheckPoint = pending ? gService.status.dwCheckPoint + 1 : 0;
    SetServiceStatus(gService.handle, &gService.status);
}

void BeatWhileStopping() {
    std::unique_lock<std::mutex> lock(gService.lock);
    while (!gService.beatEnds.wait_for(lock, kStopBeat, [] { return !gService.beating; })) {
        SetState(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
    }
}

DWORD WINAPI OnControl(DWORD control, DWORD /*eventType*/, void* /*eventData*/, void* /*context*/) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            ReportServiceStopPending();
            TakeStopRequest();
            return NO_ERROR;
        case SERVICE_CONTROL_SHUTDOWN:
            ReportServiceStopPending();
            TakeShutdownRequest();
            return NO_ERROR;
        case SERVICE_CONTROL_PARAMCHANGE:
            TakeReloadRequest();
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD /*argc*/, char** /*argv*/) {
    {
        const std::lock_guard<std::mutex> lock(gService.lock);
        gService.handle = RegisterServiceCtrlHandlerExA(gName.c_str(), &OnControl, nullptr);
        if (gService.handle == nullptr) {
            gExitCode = 1;
            return;
        }
        SetState(SERVICE_START_PENDING, 0, kStartWaitHintMs);
    }
    gExitCode = gRelay();
    ReportServiceStopped(gExitCode);
}

}  // namespace

int RunAsWindowsService(const std::string& name, std::function<int()> relay) {
    gName = name;
    gRelay = std::move(relay);
    // SERVICE_WIN32_OWN_PROCESS: the manager ignores the name in the table.
    SERVICE_TABLE_ENTRYA table[] = {{gName.data(), &ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) {
        return kNotStartedAsService;
    }
    return gExitCode;
}

void ReportServiceRunning() {
    const std::lock_guard<std::mutex> lock(gService.lock);
    SetState(SERVICE_RUNNING, kAcceptedWhileRunning, 0);
}

void ReportServiceStopPending() {
    const std::lock_guard<std::mutex> lock(gService.lock);
    if (gService.handle == nullptr || gService.beating) {
        return;
    }
    SetState(SERVICE_STOP_PENDING, 0, kStopWaitHintMs);
    gService.beating = true;
    gService.beat = std::thread(&BeatWhileStopping);
}

void ReportServiceStopped(int exitCode) {
    std::thread beat;
    {
        const std::lock_guard<std::mutex> lock(gService.lock);
        gService.beating = false;
        beat = std::move(gService.beat);
    }
    gService.beatEnds.notify_all();
    if (beat.joinable()) {
        beat.join();
    }
    const std::lock_guard<std::mutex> lock(gService.lock);
    if (gService.handle == nullptr || gService.status.dwCurrentState == SERVICE_STOPPED) {
        return;
    }
    gService.status.dwWin32ExitCode = exitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    gService.status.dwServiceSpecificExitCode = static_cast<DWORD>(exitCode);
    SetState(SERVICE_STOPPED, 0, 0);
}
