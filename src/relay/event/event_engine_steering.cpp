// Which worker takes the next clients. Where listeners share the port, the
// clients gather on the first worker while few are open: one thread then
// takes the wake-ups of a trickle of clients instead of two, and each one's
// sockets stay warm in one CPU's cache, which opens connections one after
// another about a quarter faster. From kSpreadFrom open clients on, each new
// client goes to the worker serving the fewest: the system is told which
// listener takes the next ones, and a worker with more than its share hands
// what it accepts to the least busy one (a burst that came in before the
// system was told waits in its listener's queue). Elsewhere the one listener
// hands clients to the workers in turn.
#include "relay/event/event_engine.h"

#include "platform/net.h"
#include "relay/event/owned_socket.h"

namespace {

using tcp = asio::ip::tcp;

constexpr int kSpreadFrom = 3;

// The descriptor leaves one worker's reactor for another's. False, with the
// socket untouched, when it cannot leave; one that leaves but cannot join is
// closed, and its connection ends as a failed one does.
bool MoveSocket(tcp::socket& socket, asio::io_context& to) {
    std::error_code ec;
    const tcp::endpoint local = socket.local_endpoint(ec);
    if (ec) {
        return false;
    }
    const bool nonBlocking = socket.non_blocking();
    const tcp::socket::native_handle_type handle = socket.release(ec);
    if (ec) {
        return false;
    }
    tcp::socket moved(to);
    ec = AssignOwned(moved, local.protocol(), handle, nonBlocking);
    if (ec) {
        net::Close(static_cast<net::Socket>(handle));
    }
    socket = std::move(moved);
    return true;
}

}  // namespace

// A target socket that cannot move is left behind: the connection opens its own.
bool EventRelayEngine::MoveClient(tcp::socket& client, tcp::socket& target, EventWorker& to) {
    if (!MoveSocket(client, to.context)) {
        return false;
    }
    if (!target.is_open() || !MoveSocket(target, to.context)) {
        std::error_code ignored;
        target.close(ignored);
        target = tcp::socket(to.context);
    }
    return true;
}

EventWorker& EventRelayEngine::AcceptingWorker(EventListener& listener) {
    if (m_listeners.SharePort()) {
        return listener.worker;
    }
    EventWorker& worker = *m_workers[listener.nextWorker];
    listener.nextWorker = (listener.nextWorker + 1) % m_workers.size();
    return worker;
}

// Chosen as the client is admitted, not when its accept was armed: by then a
// busy spell may have ended.
EventWorker& EventRelayEngine::ServingWorker(EventWorker& accepting) {
    if (!m_listeners.SharePort() || m_live.load() < kSpreadFrom) {
        return accepting;
    }
    EventWorker& least = *m_workers[LeastBusyWorker()];
    return least.clients.load() + 1 < accepting.clients.load() ? least : accepting;
}

std::vector<int> EventRelayEngine::ClientsPerWorker() const {
    std::vector<int> counts;
    for (const auto& worker : m_workers) {
        counts.push_back(worker->clients.load());
    }
    return counts;
}

std::size_t EventRelayEngine::LeastBusyWorker() const {
    std::size_t least = 0;
    for (std::size_t i = 1; i < m_workers.size(); ++i) {
        if (m_workers[i]->clients.load() < m_workers[least]->clients.load()) {
            least = i;
        }
    }
    return least;
}

// After each client admitted or closed. The choice is made under the lock, so
// the last one made saw every count before it; a listener change is one
// system call, made only when the wanted worker changes, and never once the
// run has begun to close its listeners.
void EventRelayEngine::SteerClients() {
    if (!m_steering.load()) {
        return;
    }
    const std::lock_guard<std::mutex> lock(m_steerLock);
    const std::size_t wanted = m_live.load() < kSpreadFrom ? 0 : LeastBusyWorker();
    if (m_steering.load() && wanted != m_steeredTo.load() && m_listeners.Steer(wanted)) {
        m_steeredTo.store(wanted);
    }
}
