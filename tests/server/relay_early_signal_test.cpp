// A SIGHUP that reaches vorlane-relay as soon as it holds signals, long before
// it listens, is served as a reload once it runs, never its end. The relay
// holds them before any initialiser runs; the loader's own time before that
// cannot be closed from inside, so the signal goes once the hold shows in
// /proc (as systemd's reload waits for readiness).
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "relay_process.h"
#include "test_socket.h"

namespace {

using testing_support::kPatienceMs;
using testing_support::RelayProcess;

constexpr int kStarts = 20;
constexpr int kMostPolls = 200000;

// The blocked-signal mask of a process, from /proc/PID/status.
std::optional<std::uint64_t> BlockedSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return std::nullopt;
}

// Polls until the process blocks SIGHUP, bounded in count and time.
bool WaitUntilSighupIsHeld(RelayProcess& relay) {
    const std::uint64_t sighup = std::uint64_t{1} << (SIGHUP - 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    for (int poll = 0; poll < kMostPolls && std::chrono::steady_clock::now() < deadline; ++poll) {
        const auto blocked = BlockedSignals(relay.Pid());
        if (blocked && (*blocked & sighup) != 0) {
            return true;
        }
    }
    return false;
}

TEST(RelayStartSignalTest, ASighupRightAfterTheStartIsAReload) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's runtime starts a thread of its own before any code of
    // ours runs, with every signal open: an early SIGHUP can land there.
    GTEST_SKIP() << "the thread sanitizer's own thread takes early signals";
#endif
    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        RelayProcess relay({"--listen", "0", "--target-port", "9"});
        ASSERT_TRUE(WaitUntilSighupIsHeld(relay)) << relay.Stderr();
        relay.Signal(SIGHUP);
        ASSERT_TRUE(relay.WaitForStderr("event=listening", kPatienceMs)) << relay.Stderr();
        ASSERT_TRUE(relay.WaitForStderr("event=reload ", kPatienceMs)) << relay.Stderr();
        EXPECT_TRUE(relay.Running());
    }
}

}  // namespace
