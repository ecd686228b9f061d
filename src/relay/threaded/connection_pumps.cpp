// The two pump threads of a connection and the connection count.
#include <atomic>
#include <memory>
#include <new>

#include "platform/net.h"
#include "relay/chunk_pass.h"
#include "relay/link_close_reason.h"
#include "relay/threaded/link_handshake.h"
#include "relay/threaded/relay_connection.h"
#include "relay/threaded/relay_engine.h"
#include "relay/threaded/send_all.h"

unsigned gServerThread(void* argument);

namespace {

// The window's chunk fits on the stack; a larger one takes a heap buffer.
constexpr std::size_t kStackChunk = kClassicChunkSize;

std::error_code LastSocketError() {
    return {net::LastError(), std::system_category()};
}

}  // namespace

ConnectionSockets::~ConnectionSockets() {
    if (hServerSocket != net::kInvalidSocket) {
        net::Close(hServerSocket);
    }
    net::Close(hClientSocket);
    try {
        m_owner.ReportConnectionClosed(ending.End(), counted);
    } catch (...) {
        // The sockets are closed; only the report failed.
    }
}

// One pump thread's place in the connection count, and its share of the
// limit taken at admission, given back however the pump ends.
class ConnectionCountShare {
  public:
    explicit ConnectionCountShare(RelayEngine& engine) : m_engine(engine) {
        try {
            m_engine.AdjustConnectionCount(true);
        } catch (...) {
            // The count is already raised; only its report failed.
        }
    }
    ~ConnectionCountShare() {
        try {
            m_engine.AdjustConnectionCount(false);
        } catch (...) {
            // The count is already lowered; only its report failed.
        }
        m_engine.m_admission.GiveShares(1);
    }
    ConnectionCountShare(const ConnectionCountShare&) = delete;
    ConnectionCountShare& operator=(const ConnectionCountShare&) = delete;

  private:
    RelayEngine& m_engine;
};

// The server pump's share of the limit, taken at admission and held by the
// client pump until that pump begins: given back on every other way out, a
// thrown exception included, or the limit would shrink by one for good.
class ServerPumpPlace {
  public:
    explicit ServerPumpPlace(ClientAdmission& admission) : m_admission(admission) {}
    ~ServerPumpPlace() {
        if (m_held) {
            m_admission.GiveShares(1);
        }
    }
    ServerPumpPlace(const ServerPumpPlace&) = delete;
    ServerPumpPlace& operator=(const ServerPumpPlace&) = delete;

    // The server pump has begun and takes the place over.
    void HandOver() { m_held = false; }

  private:
    ClientAdmission& m_admission;
    bool m_held = true;
};

// Runs one pump on its record, frees the record (the last pump to let go
// closes the sockets) and then, as its very last act, tells the engine.
template <unsigned (RelayEngine::*Pump)(RelayConnection&)>
unsigned RunPumpThread(void* argument) {
    auto* record = static_cast<RelayConnection*>(argument);
    RelayEngine* owner = record->pOwner;
    unsigned result = 0;
    try {
        result = (owner->*Pump)(*record);
    } catch (...) {
        // A pump thread ends quietly; it must not take the process down. Its
        // connection ends as a failure, in both directions.
        if (record->pSockets) {
            record->pSockets->ending.Failed(CloseReason::Reset);
            record->pSockets->ShutdownBoth();
        }
    }
    delete record;
    owner->WorkerFinished();
    return result;
}

unsigned gClientThread(void* argument) {
    return RunPumpThread<&RelayEngine::ClientPump>(argument);
}

unsigned gServerThread(void* argument) {
    return RunPumpThread<&RelayEngine::ServerPump>(argument);
}

unsigned RelayEngine::ClientPump(RelayConnection& record) {
    // A stranger takes its places only once its first message shows the key.
    std::optional<seal::LinkSealer> clientLink;
    if (record.bStranger) {
        clientLink = AdmitStranger(record);
        if (!clientLink) {
            record.pSockets.reset();
            return 0;
        }
    }
    ServerPumpPlace serverPumpPlace(m_admission);
    ConnectionCountShare share(*this);
    // Plain bytes that came with the handshake, held until they can go on.
    std::vector<std::uint8_t> early;
    // A sealed client proves its key before the target hears of it.
    const bool ready =
        (record.pRun->sealedSide != SealedSide::Client || SealLink(record, *clientLink, early)) &&
        ConnectTarget(record) &&
        (record.pRun->sealedSide != SealedSide::Target || SealTargetLink(record, early)) &&
        PassEarlyBytes(record, early);
    if (!ready) {
        TellTargetFailed(record);
        record.pSockets->ShutdownBoth();
    } else if (!BeginServerPump(record)) {
        record.pSockets->ending.Failed(CloseReason::Reset);
        // Never leave one direction running alone.
        record.pSockets->ShutdownBoth();
    } else {
        serverPumpPlace.HandOver();
        PumpChunks(record, TrafficDirection::ClientToServer);
    }
    record.pSockets.reset();  // the last pump to let go closes both sockets
    return 0;
}

namespace {

bool LinkIsOpen(const seal::LinkSealer& link) {
    return link.Open();
}

}  // namespace

bool RelayEngine::SealTargetLink(RelayConnection& record, std::vector<std::uint8_t>& early) {
    seal::LinkSealer link(seal::Role::initiator, *record.pRun->settings.linkKey);
    return SealLink(record, link, early);
}

bool RelayEngine::SealLink(RelayConnection& record, seal::LinkSealer& link,
                           std::vector<std::uint8_t>& early) {
    ConnectionSockets& sockets = *record.pSockets;
    const bool initiator = LinkRole(*record.pRun) == seal::Role::initiator;
    const net::Socket socket = initiator ? sockets.hServerSocket : sockets.hClientSocket;
    const auto deadline = std::chrono::steady_clock::now() + kHandshakeDeadline;
    std::optional<LinkFailure> failure;
    if (link.AwaitingAnswer()) {
        if (const auto error = link.Answer()) {
            failure = LinkFailure{CloseReasonFor(*error), {}};
        }
    }
    if (!failure) {
        failure = DriveHandshake(socket, link, LinkIsOpen, deadline, early);
    }
    // The initiator's confirmation, so a silent client still opens the far end.
    if (!failure && !SendLinkOutput(socket, link)) {
        failure = LinkFailure{CloseReason::Reset, LastSocketError()};
    }
    if (failure) {
        sockets.ending.Failed(failure->reason, failure->error);
        return false;
    }
    if (!initiator) {
        m_strangers.KeyHolderProven(sockets.ending.connection.client.address);
    }
    sockets.link.emplace(seal::SplitOpenLink(std::move(link)));
    return true;
}

// A sealed client's link is open when its target cannot be reached: the
// far relay says so inside the link, ends it in order and reads until the
// near relay closes, so the word is not reset away.
void RelayEngine::TellTargetFailed(const RelayConnection& record) {
    ConnectionSockets& sockets = *record.pSockets;
    if (!sockets.link) {
        return;
    }
    const ConnectionEnd end = sockets.ending.End();
    if (const auto words =
            TargetFailureWords(*record.pRun, sockets.link->sealing, end.reason, end.error)) {
        SayFarewell(sockets.hClientSocket, *words);
    }
}

// What came with the handshake: from a sealed client, for the target; from
// a sealed target, for the client. Counted like any chunk.
bool RelayEngine::PassEarlyBytes(const RelayConnection& record,
                                 const std::vector<std::uint8_t>& early) {
    if (early.empty()) {
        return true;
    }
    ConnectionSockets& sockets = *record.pSockets;
    const bool toTarget = FromSealedSide(*record.pRun, true);
    const auto direction =
        toTarget ? TrafficDirection::ClientToServer : TrafficDirection::ServerToClient;
    const int size = static_cast<int>(early.size());
    const int sent = SendAll(toTarget ? sockets.hServerSocket : sockets.hClientSocket,
                             reinterpret_cast<const char*>(early.data()), size);
    m_traffic.AddTrafficBytes(direction, size);
    sockets.ending.AddBytes(direction, size);
    if (sent < size) {
        sockets.ending.Failed(CloseReason::Reset, LastSocketError());
        return false;
    }
    return true;
}

unsigned RelayEngine::ServerPump(RelayConnection& record) {
    ConnectionCountShare share(*this);
    PumpChunks(record, TrafficDirection::ServerToClient);
    record.pSockets.reset();
    return 0;
}

bool RelayEngine::ConnectTarget(RelayConnection& record) {
    ConnectionEnding& ending = record.pSockets->ending;
    // The run's: a later Start's target applies only to later clients.
    const RelayRun& run = *record.pRun;
    const std::uint32_t addr = run.target.literal ? run.target.literal->V4NetworkOrder() : 0;
    const auto port = static_cast<std::uint16_t>(run.settings.targetPort);
    if (addr == 0) {
        ending.Failed(CloseReason::LookupFailed);
        return false;
    }
    const net::Socket server = net::CreateTcpSocket();
    if (server == net::kInvalidSocket) {
        ending.Failed(CloseReason::ConnectFailed, LastSocketError());
        return false;
    }
    if (!net::Connect(server, addr, port)) {
        ending.Failed(CloseReason::ConnectFailed, LastSocketError());
        net::Close(server);
        return false;
    }
    // Whole chunks go out as they arrive; waiting to coalesce them (Nagle)
    // only adds latency to request/response traffic.
    net::SetNoDelay(server);
    net::SetNoDelay(record.pSockets->hClientSocket);
    record.pSockets->hServerSocket = server;
    ending.connection.target = {net::IpAddress::FromV4NetworkOrder(addr), port};
    m_events.ConnectionOpened(ending.connection);
    return true;
}

bool RelayEngine::BeginServerPump(const RelayConnection& record) {
    auto* copy = new (std::nothrow) RelayConnection(record);
    if (copy == nullptr) {
        return false;
    }
    if (!BeginWorker(gServerThread, copy)) {
        delete copy;
        return false;
    }
    return true;
}

void RelayEngine::PumpChunks(RelayConnection& record, TrafficDirection direction) {
    const bool fromClient = direction == TrafficDirection::ClientToServer;
    ConnectionSockets& sockets = *record.pSockets;
    const net::Socket source = fromClient ? sockets.hClientSocket : sockets.hServerSocket;
    const net::Socket destination = fromClient ? sockets.hServerSocket : sockets.hClientSocket;

    // One buffer for the pump's life: on the stack for the usual size, on the
    // heap for the large chunks the headless relay may ask for.
    char stackBuffer[kStackChunk];
    std::unique_ptr<char[]> heapBuffer;
    char* buffer = stackBuffer;
    std::size_t chunkSize = record.pRun->settings.chunkSize;
    seal::LinkHalves* link = sockets.link ? &*sockets.link : nullptr;
    ChunkPass pass = ChunkPassFor(*record.pRun, fromClient, link);
    if (chunkSize > kStackChunk) {
        heapBuffer.reset(new (std::nothrow) char[chunkSize]);
        buffer = heapBuffer ? heapBuffer.get() : stackBuffer;
        chunkSize = heapBuffer ? chunkSize : kStackChunk;
    }

    // Counted here and handed over once, as the pump ends: the connection's
    // report needs only the total, so no chunk pays for a shared counter.
    struct MovedBytes {
        ConnectionEnding& ending;
        TrafficDirection direction = TrafficDirection::ClientToServer;
        std::int64_t count = 0;
        ~MovedBytes() { ending.AddBytes(direction, count); }
    } moved{sockets.ending, direction};

    for (;;) {
        const int received = net::Recv(source, buffer, static_cast<int>(chunkSize));
        std::optional<CloseReason> failure;
        ChunkPass::Passed passed;
        if (received == 0) {
            failure = pass.SourceEnded(passed);
            // Toward a sealed link the end marker goes first.
            if (!failure && SendAll(destination, passed.data, passed.length) < passed.length) {
                sockets.ending.Failed(CloseReason::Reset, LastSocketError());
                sockets.ShutdownBoth();
                return;
            }
            if (!failure) {
                // Pass the orderly end on and let the other direction finish.
                sockets.ending.EndedInOrder(direction);
                net::Shutdown(destination, net::ShutdownHow::Send);
                return;
            }
        } else if (received < 0) {
            sockets.ending.Failed(pass.CutReason(), LastSocketError());
            sockets.ShutdownBoth();
            return;
        } else {
            failure = pass.Pass(buffer, received, passed);
        }
        if (failure) {
            // Not one byte of a message that fails goes on.
            sockets.ending.Failed(*failure);
            sockets.ShutdownBoth();
            return;
        }
        const int sent = SendAll(destination, passed.data, passed.length);
        m_traffic.AddTrafficBytes(direction, passed.plainLength);
        moved.count += passed.plainLength;
        if (sent < passed.length) {
            // The destination is gone: nothing more can be delivered either way.
            sockets.ending.Failed(CloseReason::Reset, LastSocketError());
            sockets.ShutdownBoth();
            return;
        }
        if (pass.PeerGaveReason()) {
            // The far relay could not reach its target: our client is closed
            // as it would be if ours could not be reached.
            if (const auto notice = pass.FarTarget()) {
                sockets.ending.FarTargetFailed(*notice);
                EndClientInOrder(sockets);
            } else {
                sockets.ending.Failed(CloseReason::BadMessage);
            }
            sockets.ShutdownBoth();
            return;
        }
    }
}

// Our client may have sent bytes the link never took, and a close with
// them unread would reset its connection: it hears the end of the stream,
// and what it still sends is read until it closes, for a short while at most.
void RelayEngine::EndClientInOrder(const ConnectionSockets& sockets) {
    net::Shutdown(sockets.hServerSocket, net::ShutdownHow::Both);
    SayFarewell(sockets.hClientSocket, {});
}

void RelayEngine::ReportConnectionClosed(const ConnectionEnd& end, bool counted) {
    if (counted) {
        m_admission.LeaveAddress(end.connection.client.address);
    }
    m_events.ConnectionClosed(end);
    m_nLiveConnections.fetch_sub(1);
}

void RelayEngine::AdjustConnectionCount(bool up) {
    CScopedLock lock(m_csCount);
    const int step = up ? 1 : -1;
    m_events.ConnectionCountChanged(m_nConnectionCount.fetch_add(step) + step);
}
