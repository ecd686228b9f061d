// A bad network between two relays, on command: it listens on 127.0.0.1 and
// passes each accepted connection on to `to`, both ways, until the test
// resets the link, blackholes it, stalls it or moves its source address. Each
// command reaches every pair passing now, and a mode also the pairs accepted
// while it holds. Every wait in here is short and checks for Stop, so no test
// can hang on the tap.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "test_socket.h"

namespace testing_support {

class LinkTap {
  public:
    explicit LinkTap(std::uint16_t to);
    ~LinkTap();
    LinkTap(const LinkTap&) = delete;
    LinkTap& operator=(const LinkTap&) = delete;

    std::uint16_t Port() const { return m_port; }

    // Cuts every live pair with a reset toward both ends, as a router that
    // dropped its state would; returns once they are closed.
    void Reset();
    // While on, nothing passes: packets vanish, so live pairs carry nothing
    // (TCP sends again what vanished, so nothing is lost, only late) and a new
    // connection gets no answer from beyond. Off, everything held goes on.
    void Blackhole(bool on);
    // While on, nothing is read from either end, so bytes wait in the
    // system's buffers and senders block in the end; off, all of them pass.
    void Stall(bool on);
    // Onward connections come from this loopback address ("127.0.0.3") from
    // now on, and every live pair is reset: the link's address changed.
    void MoveTo(const std::string& sourceAddress);

    int Accepted() const { return m_accepted.load(); }
    int Live() const;
    // Bytes written to either end.
    std::uint64_t BytesPassed() const { return m_bytesPassed.load(); }

    // Resets every pair and joins every thread; later calls do nothing.
    void Stop();

  private:
    struct Pair;

    void AcceptLoop();
    TestSocket ConnectOnward(std::uint64_t* generation);
    void Pump(Pair& pair, const TestSocket& from, const TestSocket& to);
    bool Flush(Pair& pair, const TestSocket& to, std::string& pending);
    void Leave(Pair& pair);
    void JoinFinished();

    const std::uint16_t m_to;
    TestSocket m_listener;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_blackhole{false};
    std::atomic<bool> m_stalled{false};
    std::atomic<int> m_accepted{0};
    std::atomic<std::uint64_t> m_bytesPassed{0};

    std::shared_mutex m_modes;  // held by a pump while it reads, by a command that changes a mode

    mutable std::mutex m_mutex;
    std::string m_source;  // the onward connections' local address; empty for the system's choice
    std::uint64_t m_generation = 0;  // counts resets, so one during a connect is not missed
    std::list<std::shared_ptr<Pair>> m_pairs;  // finished ones are joined by the accept thread
    std::thread m_acceptThread;
};

}  // namespace testing_support
