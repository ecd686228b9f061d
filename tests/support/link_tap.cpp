#include "link_tap.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <cerrno>
#endif

#include <chrono>
#include <vector>

#include "platform/ip_address.h"
#include "platform/net.h"
#include "wait.h"

namespace testing_support {
namespace {

// How long a pump or the accept thread waits before it looks at the commands again.
constexpr int kStepMs = 20;
// How long a pump waits for room toward an end that does not read.
constexpr std::chrono::milliseconds kRoomWait{1};

bool WouldBlock(int error) {
#ifdef _WIN32
    return error == WSAEWOULDBLOCK;
#else
    return error == EAGAIN || error == EWOULDBLOCK;
#endif
}

}  // namespace

// One accepted connection and its onward one. The pumps alone touch the
// sockets; the last pump to leave closes both.
struct LinkTap::Pair {
    TestSocket client;                // accepted from whoever dialled the tap
    TestSocket onward;                // to the target
    std::atomic<bool> cut{false};     // end with a reset toward both ends
    std::atomic<int> pumps{2};        // directions still running
    std::atomic<bool> closed{false};  // both sockets closed
    std::thread up;                   // client to target
    std::thread down;                 // target to client
};

LinkTap::LinkTap(std::uint16_t to)
    : m_to(to), m_listener(Listen(64, nullptr)), m_port(BoundPort(m_listener.fd())) {
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LinkTap::~LinkTap() {
    Stop();
}

void LinkTap::AcceptLoop() {
    while (m_listener.valid() && !m_stopping.load()) {
        JoinFinished();
        if (!net::WaitReadable(m_listener.fd(), kStepMs)) {
            continue;
        }
        TestSocket client(net::Accept(m_listener.fd(), nullptr));
        if (!client.valid()) {
            continue;
        }
        m_accepted.fetch_add(1);
        // A connection made into a blackhole gets no answer until it lifts.
        while (m_blackhole.load() && !m_stopping.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
        }
        std::uint64_t generation = 0;
        TestSocket onward = ConnectOnward(&generation);
        if (!onward.valid()) {
            SetAbortiveClose(client.fd());  // as a target that is not there
            continue;
        }
        auto pair = std::make_shared<Pair>();
        pair->client = std::move(client);
        pair->onward = std::move(onward);
        for (const TestSocket* socket : {&pair->client, &pair->onward}) {
            // Non-blocking, so a pump never sits in a call that a reset cannot end.
            net::SetBlocking(socket->fd(), false);
            net::SetNoDelay(socket->fd());
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        // A reset or a move while it connected reaches it too.
        pair->cut = generation != m_generation;
        Pair& started = *pair;
        started.up =
            std::thread([this, &started] { Pump(started, started.client, started.onward); });
        started.down =
            std::thread([this, &started] { Pump(started, started.onward, started.client); });
        m_pairs.push_back(std::move(pair));
    }
}

TestSocket LinkTap::ConnectOnward(std::uint64_t* generation) {
    std::string source;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        source = m_source;
        *generation = m_generation;
    }
    TestSocket socket(net::CreateTcpSocket());
    if (!socket.valid()) {
        return TestSocket();
    }
    if (!source.empty()) {
        const auto address = net::IpAddress::Parse(source);
        if (!address || !address->IsV4() || !net::Bind(socket.fd(), address->V4NetworkOrder(), 0)) {
            return TestSocket();
        }
    }
    SetSendTimeout(socket.fd(), kPatienceMs);  // bounds the connect where the system allows
    if (!net::Connect(socket.fd(), net::LoopbackAddr(), m_to)) {
        return TestSocket();
    }
    return socket;
}

void LinkTap::Pump(Pair& pair, const TestSocket& from, const TestSocket& to) {
    std::string pending;  // read, not yet written
    char chunk[16384];
    while (!pair.cut.load()) {
        if (!pending.empty()) {
            if (!Flush(pair, to, pending)) {
                break;
            }
            continue;
        }
        if (m_stalled.load() || m_blackhole.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
            continue;
        }
        if (!net::WaitReadable(from.fd(), kStepMs)) {
            continue;
        }
        int received = 0;
        {
            // Held across the look at the modes and the read, so that once
            // Stall or Blackhole returns no read goes by the old mode.
            std::shared_lock<std::shared_mutex> modes(m_modes);
            if (m_stalled.load() || m_blackhole.load()) {
                continue;
            }
            received = net::Recv(from.fd(), chunk, static_cast<int>(sizeof chunk));
        }
        if (received < 0 && WouldBlock(net::LastError())) {
            continue;
        }
        if (received == 0) {
            net::Shutdown(to.fd(), net::ShutdownHow::Send);
            break;
        }
        if (received < 0) {
            pair.cut = true;  // a reset from one end reaches the other
            break;
        }
        pending.assign(chunk, static_cast<std::size_t>(received));
    }
    Leave(pair);
}

// Writes what it can of pending; false when the end is gone.
bool LinkTap::Flush(Pair& pair, const TestSocket& to, std::string& pending) {
    const int sent = net::Send(to.fd(), pending.data(), static_cast<int>(pending.size()));
    if (sent > 0) {
        m_bytesPassed.fetch_add(static_cast<std::uint64_t>(sent));
        pending.erase(0, static_cast<std::size_t>(sent));
        return true;
    }
    if (sent < 0 && WouldBlock(net::LastError())) {
        std::this_thread::sleep_for(kRoomWait);
        return true;
    }
    pair.cut = true;
    return false;
}

void LinkTap::Leave(Pair& pair) {
    if (pair.pumps.fetch_sub(1) != 1) {
        return;
    }
    if (pair.cut.load()) {
        SetAbortiveClose(pair.client.fd());
        SetAbortiveClose(pair.onward.fd());
    }
    pair.client.Close();
    pair.onward.Close();
    pair.closed = true;
}

void LinkTap::JoinFinished() {
    std::vector<std::shared_ptr<Pair>> finished;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_pairs.begin(); it != m_pairs.end();) {
            if ((*it)->closed.load()) {
                finished.push_back(std::move(*it));
                it = m_pairs.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& pair : finished) {
        pair->up.join();
        pair->down.join();
    }
}

void LinkTap::Reset() {
    std::vector<std::shared_ptr<Pair>> cut;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        for (const auto& pair : m_pairs) {
            pair->cut = true;
            cut.push_back(pair);
        }
    }
    // Each pump sees the cut within a step of its loop.
    WaitUntil([&] {
        for (const auto& pair : cut) {
            if (!pair->closed.load()) {
                return false;
            }
        }
        return true;
    });
}

void LinkTap::Blackhole(bool on) {
    std::unique_lock<std::shared_mutex> modes(m_modes);
    m_blackhole = on;
}

void LinkTap::Stall(bool on) {
    std::unique_lock<std::shared_mutex> modes(m_modes);
    m_stalled = on;
}

void LinkTap::MoveTo(const std::string& sourceAddress) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_source = sourceAddress;
    }
    Reset();
}

int LinkTap::Live() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    int live = 0;
    for (const auto& pair : m_pairs) {
        live += pair->closed.load() ? 0 : 1;
    }
    return live;
}

void LinkTap::Stop() {
    if (m_stopping.exchange(true)) {
        return;
    }
    if (m_acceptThread.joinable()) {
        m_acceptThread.join();
    }
    m_listener.Close();
    // The accept thread is gone, so the list no longer grows.
    std::list<std::shared_ptr<Pair>> pairs;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        pairs.swap(m_pairs);
    }
    for (const auto& pair : pairs) {
        pair->cut = true;
    }
    for (const auto& pair : pairs) {
        pair->up.join();
        pair->down.join();
    }
}

}  // namespace testing_support
