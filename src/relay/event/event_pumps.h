// The two directions of an event connection, each passing its chunks through
// its own ChunkPass (relay/chunk_pass.h): the rules both engines share.
//
// Holds, per direction, its pass, whether its stream is still open, its
// plain bytes and its buffer while a chunk is in flight; and on a sealed run
// the link: whole while its handshake runs on the sealed side alone, then
// cut in two, one half for each direction's pass. The end of one direction's
// stream goes on as a half-close and gives back that direction's share; the
// other direction keeps flowing. It reads, writes and half-closes the
// connection's sockets but never closes them: every failure ends the
// connection, which closes both.
#pragma once

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "relay/chunk_pass.h"
#include "relay/event/buffer_pool.h"
#include "relay/event/connection_life.h"
#include "relay/event/event_connection_host.h"
#include "relay/event/event_worker.h"
#include "relay/event/resumable_link.h"
#include "relay/relay_run.h"
#include "seal/link_halves.h"
#include "seal/link_sealer.h"

class EventPumps {
  public:
    using tcp = asio::ip::tcp;
    using Clock = std::chrono::steady_clock;

    class Owner : public virtual ConnectionLife {
      public:
        // A stranger's first handshake message authenticated: the handshake
        // waits until it is admitted (Answer) or refused (TakeHandshake).
        virtual void ShowedKey() = 0;
        // The link is open; the pumps wait for Start.
        virtual void LinkOpened() = 0;

      protected:
        ~Owner() = default;
    };

    EventPumps(Owner& owner, EventConnectionHost& host, EventWorker& worker, const RelayRun& run,
               tcp::socket& client, tcp::socket& target);

    // On a sealed run whose link has not begun: its handshake, on the sealed
    // side. Otherwise both directions, what the handshake left for each
    // going first.
    void Start();
    // The stranger is admitted: the held reply goes out.
    void Answer();
    // Forgets a handshake that failed, for a new one on a new socket.
    void Restart();
    // This end offered to resume the link in its handshake.
    bool OfferedHello() const { return m_offeredHello; }
    // The stranger is refused: its handshake, for a sealed refusal.
    seal::LinkSealer TakeHandshake();

    bool Handshaking() const { return m_handshake.has_value(); }
    Clock::time_point HandshakeStarted() const { return m_handshakeStarted; }
    // A link's handshake has begun (and it was not handed on).
    bool Sealed() const { return m_handshake || m_link; }
    // A plain byte has moved, or waits from the handshake to go on.
    bool Moved() const;
    // Plain bytes came from the link with the message that opened it.
    bool LinkSpokeFirst() const { return Inbound().heldPlain > 0; }
    // Both relays agreed in the handshake to resume this connection's link:
    // a ResumableLink carries it from here (TakeOpenedLink).
    bool Resumable() const { return m_link.has_value() && m_agreedToResume; }
    // The open link, its first words and what came with it; the pumps hold
    // no link after it.
    OpenedLink TakeOpenedLink();
    Clock::time_point LastActivity() const { return m_lastActivity; }
    void MarkActive(Clock::time_point at) { m_lastActivity = at; }

    // The client ended its stream before the pumps ran: why the connection
    // ends (a sealed client may end inside a message its opening chunk began).
    CloseReason ClientLeft();
    // The last words for a sealed client whose target could not be reached.
    std::optional<std::vector<std::uint8_t>> TargetFailureWords(CloseReason reason,
                                                                std::error_code error);
    std::optional<FarTargetFailure> FarTarget() const { return m_farTarget; }
    std::int64_t BytesUp() const { return m_up.bytes; }
    std::int64_t BytesDown() const { return m_down.bytes; }
    // The shares still held: one per direction whose stream is open.
    int OpenDirections() const { return (m_up.open ? 1 : 0) + (m_down.open ? 1 : 0); }

  private:
    // One direction: receives on `from`, passes, sends on `to`.
    struct Direction {
        Direction(tcp::socket& source, tcp::socket& destination, TrafficDirection counted)
            : from(&source), to(&destination), traffic(counted) {}
        tcp::socket* from;
        tcp::socket* to;
        TrafficDirection traffic;
        std::optional<ChunkPass> pass;  // none on a sealed run until its link needs it
        bool open = true;
        bool lastChunkFull = false;  // the last receive filled the buffer
        std::int64_t bytes = 0;      // plain bytes, whichever side of the relay they are on
        BufferPool::Buffer buffer;   // only while a chunk is in flight
        // What it writes next that no chunk of its brought: the handshake's
        // answers, then what the link left it (the plain bytes that came with
        // the opening message, counted as they go, or the link's first words).
        std::vector<std::uint8_t> out;
        std::size_t heldPlain = 0;
    };

    // The direction from the sealed side, and the one toward it.
    Direction& Inbound() { return FromSealedSide(m_run, true) ? m_up : m_down; }
    const Direction& Inbound() const { return FromSealedSide(m_run, true) ? m_up : m_down; }
    Direction& Outbound() { return FromSealedSide(m_run, true) ? m_down : m_up; }

    void BeginHandshake();
    void Handshook(Direction& direction, const ChunkPass::Passed& passed);
    void AnswerBack(Direction& direction);
    void OpenLink();
    void Begin(Direction& direction, bool readAtOnce);
    void WaitReadable(Direction& direction);
    void ReceiveChunk(Direction& direction);
    void SourceEnded(Direction& direction);
    void EndOfStream(Direction& direction);
    void FarRelayGaveReason(Direction& direction);
    void CountPlain(Direction& direction, std::size_t bytes);
    void Write(Direction& direction, tcp::socket& to, const void* data, std::size_t size);
    // A chunk's write ended: on to the direction's next read, or the close.
    void ChunkWritten(Direction& direction, std::error_code ec);
    void ReturnBuffer(Direction& direction);

    Owner& m_owner;
    EventConnectionHost& m_host;
    EventWorker& m_worker;
    const RelayRun& m_run;
    Direction m_up;                               // client to target
    Direction m_down;                             // target to client
    std::optional<seal::LinkSealer> m_handshake;  // a sealed run's link until it opens
    std::optional<seal::LinkHalves> m_link;       // then, cut for the two passes
    bool m_agreedToResume = false;
    bool m_offeredHello = false;
    Clock::time_point m_handshakeStarted;
    Clock::time_point m_lastActivity;
    std::optional<FarTargetFailure> m_farTarget;  // what the far relay said of its target
};
