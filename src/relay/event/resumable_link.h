// The two directions of a sealed connection whose relays agreed to resume
// it (relay/resume/): its plain side (the client in Client mode, the target
// in Server mode) stays for the connection's life, while its link may break
// and be replaced by a new one, which carries on where the two counts say.
//
// Every byte read from the plain side is kept until the far relay confirms
// it, up to StreamLedger::kKeptLimit; past that the plain side is not read.
// While no link is up, bytes are still read into what is kept, and go out
// when one is. A link that carries nothing gets a Confirm now and then as a
// keep-alive; one that hears nothing for kSilenceLimit, is reset, ends
// without the far relay's end marker or fails a send is broken, and the
// owner decides what follows. A message that does not authenticate, or a
// record that is not of this connection, ends the connection: nobody but
// the key's holder could send it, and a new link would fare no better.
//
// When both streams have ended and each end confirmed the other's end, the
// link ends in order with its end marker. Runs on its worker thread alone.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "relay/event/buffer_pool.h"
#include "relay/event/connection_life.h"
#include "relay/event/event_connection_host.h"
#include "relay/event/event_worker.h"
#include "relay/relay_run.h"
#include "relay/resume/record_reader.h"
#include "relay/resume/stream_ledger.h"
#include "seal/link_halves.h"

// A link that has just opened, as a connection takes it on.
struct OpenedLink {
    seal::LinkHalves halves;
    std::vector<std::uint8_t> toSend;  // its first words, sealed (the initiator's confirmation)
    std::vector<std::uint8_t> opened;  // plain bytes that came with the opening message
};

class ResumableLink {
  public:
    using tcp = asio::ip::tcp;
    using Clock = std::chrono::steady_clock;

    // A link with nothing to send sends a keep-alive after this long; one
    // that hears nothing for kSilenceLimit is taken for broken.
    static constexpr std::chrono::seconds kKeepAliveEvery{5};
    static constexpr std::chrono::seconds kSilenceLimit{15};
    // What came is confirmed this soon when nothing going back carries it,
    // so the far relay lets go of what it kept.
    static constexpr std::chrono::milliseconds kConfirmDelay{100};

    class Owner : public virtual ConnectionLife {
      public:
        // The link is gone; the plain side waits.
        virtual void LinkBroke() = 0;
        // Server mode: the new link's first record, Open or Resume.
        virtual void FirstRecord(const resume::Record& record) = 0;
        // Client mode: the far relay took the resume; bytes flow again.
        virtual void Resumed() = 0;

      protected:
        ~Owner() = default;
    };

    ResumableLink(Owner& owner, EventConnectionHost& host, EventWorker& worker, const RelayRun& run,
                  tcp::socket& plain, tcp::socket& link);
    ResumableLink(const ResumableLink&) = delete;
    ResumableLink& operator=(const ResumableLink&) = delete;

    // Server mode, on a new link: reads until its first record comes.
    void AwaitFirstRecord(OpenedLink link);
    // Server mode, once the target answered a new connection: its token,
    // then both directions.
    void StartServing(const resume::Token& token);
    // Client mode, a new connection: Open, then both directions.
    void StartOpened(OpenedLink link);
    // Client mode, a new link for a connection whose link broke: Resume,
    // then nothing until the far relay answers.
    void StartResume(OpenedLink link);
    // Server mode: whether a resume's count is of this connection.
    bool PeerResumesAt(std::uint64_t peerTaken) const { return m_ledger.PeerResumesAt(peerTaken); }
    // Server mode: a new link takes the connection on: Resumed, the next
    // token, what the far relay lacks, and both directions.
    void Resume(OpenedLink link, std::uint64_t peerTaken, const resume::Token& token);
    // What the link brought after its first record, for the connection it
    // resumes (Server mode, on the connection that read it).
    OpenedLink TakeLink();

    // Cuts the link: the owner hears LinkBroke.
    void Break();
    // Server mode: closes a link that a resume replaces (it broke, and this
    // relay had not noticed yet).
    void DropLink();
    bool LinkUp() const { return m_sealing.has_value(); }
    std::uint64_t Taken() const { return m_ledger.Taken(); }
    // Client mode: the token the far relay gave for the next resume.
    const std::optional<resume::Token>& Token() const { return m_token; }
    std::optional<FarTargetFailure> FarTarget() const { return m_farTarget; }
    // Server mode: the last words for a client whose target could not be
    // reached, as on any sealed link; none while no link is up.
    std::optional<std::vector<std::uint8_t>> TargetFailureWords(CloseReason reason,
                                                                std::error_code error);

    // For the connection's report and its shares.
    std::int64_t BytesUp() const { return m_plainIsClient ? m_fromPlainBytes : m_toPlainBytes; }
    std::int64_t BytesDown() const { return m_plainIsClient ? m_toPlainBytes : m_fromPlainBytes; }
    int OpenDirections() const { return (m_ledger.Ended() ? 0 : 1) + (m_plainShut ? 0 : 1); }
    Clock::time_point LastActivity() const { return m_lastActivity; }

    // The connection closes: the timer ends. An unfinished connection whose
    // link is up tells the far relay it ends (its end marker, no stream
    // end), so the far relay does not wait to resume it; true when it did,
    // and the link may then close in order.
    bool Stop();

  private:
    enum class Phase { FirstRecord, AwaitingResumed, Flowing };

    void Attach(OpenedLink link, Phase phase);
    void Flow();
    // The plain side, toward the link.
    bool MayReadPlain() const;
    void ReadPlain();
    void OnPlainReadable();
    // The link, toward the plain side.
    void ReadLink();
    void OnLinkReadable();
    bool TakeOpened();
    bool HandleRecord(const resume::Record& record);
    void ForPlain(seal::Bytes data);
    void PassOnOrReadLink();
    void WritePlain();
    void OnPlainWritten(std::error_code ec);
    void EndPlainStream();
    // Sealing and sending.
    void Send(const std::vector<std::uint8_t>& records);
    void SealNow(seal::Bytes bytes);
    void FlushOut();
    void OnLinkWritten(std::error_code ec);
    void SendConfirmationIfOwed();
    Clock::time_point WatchDeadline() const;
    void WatchLink();
    void ShrinkWhenIdle();
    void OnWatch();
    void FinishIfDone();
    void PeerEndedLink();
    CloseReason OrderlyReason() const;
    TrafficDirection FromPlainDirection() const;

    Owner& m_owner;
    EventConnectionHost& m_host;
    EventWorker& m_worker;
    const RelayRun& m_run;
    tcp::socket& m_plain;
    tcp::socket& m_link;
    bool m_plainIsClient;
    Phase m_phase = Phase::Flowing;
    unsigned m_generation = 0;  // a link's handlers do nothing once it is replaced

    resume::StreamLedger m_ledger;
    resume::RecordReader m_reader;
    std::optional<seal::SealingHalf> m_sealing;
    std::optional<seal::OpeningHalf> m_opening;
    std::optional<resume::Token> m_token;
    std::optional<FarTargetFailure> m_farTarget;

    std::vector<std::uint8_t> m_outPending;  // sealed, waiting for the write in flight
    std::vector<std::uint8_t> m_outSpare;    // the room of the last write, for the next
    bool m_writing = false;
    std::vector<std::uint8_t> m_records;  // records about to be sealed
    std::vector<std::uint8_t> m_opened;   // plain bytes of the messages just opened
    // The far relay's bytes for the plain side: where they lie in m_opened,
    // or in a copy of a record's that spanned two reads.
    std::vector<asio::const_buffer> m_toPlain;
    std::vector<std::vector<std::uint8_t>> m_toPlainCopies;
    bool m_plainWriting = false;
    bool m_plainEndDue = false;   // the far relay's stream ended: the plain side hears it
    bool m_plainShut = false;     // and has
    bool m_plainWaiting = false;  // a wait for the plain side is pending
    bool m_linkWaiting = false;   // a wait for the link is pending
    bool m_finishing = false;     // the end marker is on its way
    bool m_plainEndedFirst = false;
    bool m_firstCame = false;           // Server mode: Open or Resume came
    bool m_endConfirmedToPeer = false;  // the far relay heard its end was taken

    asio::steady_timer m_watch;
    bool m_watchArmed = false;
    Clock::time_point m_lastHeard;
    Clock::time_point m_lastSent;
    Clock::time_point m_lastActivity;
    std::int64_t m_fromPlainBytes = 0;  // plain bytes, each counted once however often sent
    std::int64_t m_toPlainBytes = 0;
};
