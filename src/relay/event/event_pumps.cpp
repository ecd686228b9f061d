#include "relay/event/event_pumps.h"

#include <asio/write.hpp>

#include <exception>

#include "relay/link_close_reason.h"

EventPumps::EventPumps(Owner& owner, EventConnectionHost& host, EventWorker& worker,
                       const RelayRun& run, tcp::socket& client, tcp::socket& target)
    : m_owner(owner),
      m_host(host),
      m_worker(worker),
      m_run(run),
      m_up(client, target, TrafficDirection::ClientToServer),
      m_down(target, client, TrafficDirection::ServerToClient) {
    if (run.sealedSide == SealedSide::None) {
        m_up.pass = ChunkPassFor(run, true, nullptr);
        m_down.pass = ChunkPassFor(run, false, nullptr);
    }
}

bool EventPumps::Moved() const {
    return m_up.bytes != 0 || m_down.bytes != 0 || m_up.heldPlain != 0 || m_down.heldPlain != 0;
}

// Both directions at once: the target may speak first. The one from the
// sealed side starts first: a far relay that refused us closes at once, and
// its refusal must reach our client before that close can end the
// connection. Without a link the client is read at once (most speak first,
// and by now their first bytes have mostly arrived), the target only once
// it is readable.
void EventPumps::Start() {
    if (m_run.sealedSide != SealedSide::None && !m_link) {
        BeginHandshake();
        return;
    }
    Direction& first = Inbound();
    Direction& second = &first == &m_up ? m_down : m_up;
    Begin(first, m_link.has_value());
    if (!m_owner.Closed()) {
        Begin(second, true);
    }
}

void EventPumps::Begin(Direction& direction, bool readAtOnce) {
    if (!direction.out.empty()) {
        CountPlain(direction, direction.heldPlain);
        direction.heldPlain = 0;
        Write(direction, *direction.to, direction.out.data(), direction.out.size());
    } else if (readAtOnce) {
        ReceiveChunk(direction);
    } else {
        WaitReadable(direction);
    }
}

// The initiator's first message is queued at once and goes out now; the
// responder waits for it, and holds its reply: a stranger is admitted
// before any key exchange. Until the link is open only the sealed side is
// read; in Client mode the client waits in its socket meanwhile.
void EventPumps::BeginHandshake() {
    const seal::Role role = LinkRole(m_run);
    // A relay that resumes offers so in its hello; one that does not, or
    // one of an earlier release, says nothing and the link is as before.
    const bool offer = m_run.settings.resumeTimeout.count() > 0 && m_host.FarRelayTakesHello();
    m_offeredHello = offer;
    const seal::Bytes hello =
        offer ? seal::Bytes{reinterpret_cast<const std::uint8_t*>(resume::kResumeHello.data()),
                            resume::kResumeHello.size()}
              : seal::Bytes{nullptr, 0};
    try {
        m_handshake.emplace(role, *m_run.settings.linkKey, hello);
    } catch (const std::exception&) {
        // Out of memory, or a library error: this client alone is lost. An
        // exception out of a handler would end the worker, and the process.
        m_owner.End(CloseReason::Reset, {});
        return;
    }
    if (role == seal::Role::responder) {
        m_handshake->HoldReply();
    }
    m_handshakeStarted = Clock::now();
    Direction& inbound = Inbound();
    inbound.pass.emplace(*m_handshake);
    AnswerBack(inbound);
}

void EventPumps::Answer() {
    if (const auto error = m_handshake->Answer()) {
        m_owner.End(CloseReasonFor(*error), {});
        return;
    }
    AnswerBack(Inbound());
}

void EventPumps::Restart() {
    m_handshake.reset();
    m_link.reset();
    m_agreedToResume = false;
    m_offeredHello = false;
    for (Direction* direction : {&m_up, &m_down}) {
        ReturnBuffer(*direction);
        direction->pass.reset();
        direction->out.clear();
        direction->heldPlain = 0;
    }
}

seal::LinkSealer EventPumps::TakeHandshake() {
    seal::LinkSealer handshake = std::move(*m_handshake);
    Inbound().pass.reset();
    m_handshake.reset();
    return handshake;
}

// What the link answers goes back to the sealed side.
void EventPumps::AnswerBack(Direction& direction) {
    m_handshake->TakeOutput(direction.out);
    if (direction.out.empty()) {
        WaitReadable(direction);
    } else {
        Write(direction, *direction.from, direction.out.data(), direction.out.size());
    }
}

// Plain bytes come only with the message that opens the link: they wait in
// the direction until the pumps start.
void EventPumps::Handshook(Direction& direction, const ChunkPass::Passed& passed) {
    direction.out.assign(passed.data, passed.data + passed.length);
    direction.heldPlain = direction.out.size();
    if (m_handshake->AwaitingAnswer()) {
        m_owner.ShowedKey();
    } else if (!m_handshake->Open()) {
        AnswerBack(direction);
    } else {
        OpenLink();
    }
}

// The link's first words (the initiator's confirmation) wait for the pumps
// in the direction toward the link; each direction gets its half.
void EventPumps::OpenLink() {
    m_agreedToResume = m_handshake->HelloAgreed();
    m_handshake->TakeOutput(Outbound().out);
    m_link.emplace(seal::SplitOpenLink(std::move(*m_handshake)));
    m_handshake.reset();
    m_up.pass = ChunkPassFor(m_run, true, &*m_link);
    m_down.pass = ChunkPassFor(m_run, false, &*m_link);
    m_owner.LinkOpened();
}

OpenedLink EventPumps::TakeOpenedLink() {
    OpenedLink link{std::move(*m_link), std::move(Outbound().out), std::move(Inbound().out)};
    m_link.reset();
    m_up.pass.reset();
    m_down.pass.reset();
    m_up.out.clear();
    m_down.out.clear();
    m_up.heldPlain = m_down.heldPlain = 0;
    return link;
}

void EventPumps::WaitReadable(Direction& direction) {
    direction.from->async_wait(tcp::socket::wait_read,
                               [this, life = m_owner.KeepAlive(), &direction](std::error_code ec) {
                                   if (m_owner.Closed()) {
                                       return;
                                   }
                                   if (ec) {
                                       m_owner.End(direction.pass->CutReason(), ec);
                                       return;
                                   }
                                   ReceiveChunk(direction);
                               });
}

// Takes a buffer only now that bytes are waiting, and gives it back as soon
// as the pass is done with it: at once when the pass made bytes of its own,
// else once they are sent.
void EventPumps::ReceiveChunk(Direction& direction) {
    const std::size_t size = m_run.settings.chunkSize;
    direction.buffer = m_worker.buffers.Take(size);
    std::error_code ec;
    const std::size_t received =
        direction.from->read_some(asio::buffer(direction.buffer.get(), size), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        ReturnBuffer(direction);
        WaitReadable(direction);
        return;
    }
    if (ec == asio::error::eof) {
        ReturnBuffer(direction);
        SourceEnded(direction);
        return;
    }
    if (ec) {
        ReturnBuffer(direction);
        m_owner.End(direction.pass->CutReason(), ec);
        return;
    }
    direction.lastChunkFull = received == size;
    ChunkPass::Passed passed;
    const auto failure =
        direction.pass->Pass(direction.buffer.get(), static_cast<int>(received), passed);
    if (failure || passed.data != direction.buffer.get()) {
        ReturnBuffer(direction);
    }
    if (failure) {
        m_owner.End(*failure, {});
        return;
    }
    m_lastActivity = Clock::now();
    if (m_handshake) {
        Handshook(direction, passed);
        return;
    }
    if (direction.pass->PeerGaveReason()) {
        FarRelayGaveReason(direction);
        return;
    }
    if (passed.length == 0) {
        // Only part of a message yet.
        WaitReadable(direction);
        return;
    }
    CountPlain(direction, static_cast<std::size_t>(passed.plainLength));
    Write(direction, *direction.to, passed.data, static_cast<std::size_t>(passed.length));
}

// Toward a link the end marker goes first, then the half-close. This
// direction writes one thing at a time, so nothing of it is in flight now
// and the marker follows all its data.
void EventPumps::SourceEnded(Direction& direction) {
    ChunkPass::Passed marker;
    if (const auto ending = direction.pass->SourceEnded(marker)) {
        m_owner.End(*ending, {});
        return;
    }
    if (marker.length == 0) {
        EndOfStream(direction);
        return;
    }
    asio::async_write(
        *direction.to, asio::buffer(marker.data, marker.length),
        [this, life = m_owner.KeepAlive(), &direction](std::error_code ec, std::size_t) {
            if (m_owner.Closed()) {
                return;
            }
            if (ec) {
                m_owner.End(CloseReason::Reset, ec);
                return;
            }
            EndOfStream(direction);
        });
}

// The end of one side's stream is passed on as a half-close; the other
// direction keeps flowing until it ends too. The second end needs no
// half-close: the close that follows sends the same end of stream.
void EventPumps::EndOfStream(Direction& direction) {
    direction.open = false;
    m_host.ReleaseShares(1);
    if (!m_up.open && !m_down.open) {
        m_owner.End(direction.traffic == TrafficDirection::ClientToServer
                        ? CloseReason::ClientClosed
                        : CloseReason::TargetClosed,
                    {});
        return;
    }
    std::error_code ignored;
    direction.to->shutdown(tcp::socket::shutdown_send, ignored);
}

// The far relay ended the link with a reason, before any byte of its
// target's, so nothing plain is lost. Our client is closed as it would be if
// our own target could not be reached.
void EventPumps::FarRelayGaveReason(Direction& direction) {
    m_farTarget = direction.pass->FarTarget();
    m_owner.End(m_farTarget ? CloseReason::FarTargetFailed : CloseReason::BadMessage, {});
}

CloseReason EventPumps::ClientLeft() {
    ChunkPass::Passed none;
    const auto reason = m_up.pass ? m_up.pass->SourceEnded(none) : std::nullopt;
    return reason.value_or(CloseReason::ClientClosed);
}

std::optional<std::vector<std::uint8_t>> EventPumps::TargetFailureWords(CloseReason reason,
                                                                        std::error_code error) {
    if (!m_link) {
        return std::nullopt;
    }
    return ::TargetFailureWords(m_run, m_link->sealing, reason, error);
}

void EventPumps::CountPlain(Direction& direction, std::size_t bytes) {
    if (bytes == 0) {
        return;
    }
    direction.bytes += static_cast<std::int64_t>(bytes);
    m_host.AddTraffic(direction.traffic, static_cast<std::int64_t>(bytes));
}

void EventPumps::Write(Direction& direction, tcp::socket& to, const void* data, std::size_t size) {
    asio::async_write(
        to, asio::buffer(data, size),
        [this, life = m_owner.KeepAlive(), &direction](std::error_code ec, std::size_t) {
            ReturnBuffer(direction);
            ChunkWritten(direction, ec);
        });
}

void EventPumps::ChunkWritten(Direction& direction, std::error_code ec) {
    if (m_owner.Closed()) {
        return;
    }
    if (ec) {
        m_owner.End(CloseReason::Reset, ec);
        return;
    }
    m_lastActivity = Clock::now();
    // After a full chunk more is usually waiting: read at once. After a short
    // one the read would mostly find nothing, so wait to be told.
    if (direction.lastChunkFull) {
        ReceiveChunk(direction);
    } else {
        WaitReadable(direction);
    }
}

void EventPumps::ReturnBuffer(Direction& direction) {
    if (direction.buffer) {
        m_worker.buffers.Give(std::move(direction.buffer), m_run.settings.chunkSize);
    }
}
