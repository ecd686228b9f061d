// What a pump does to each chunk between its receive and its send, on
// either engine and without I/O: the run's byte map in place, or on a sealed
// link the pump's own part of the link. While the link opens only the sealed
// side is read, through the handshake's pass; once it is open the pump
// toward the link seals and the one from it opens. Each pump has its own
// pass, and every failure comes as the reason its connection ends with.
#pragma once

#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "relay/byte_map.h"
#include "relay/relay_events.h"
#include "relay/relay_run.h"
#include "seal/link_halves.h"
#include "seal/link_sealer.h"

class ChunkPass {
  public:
    // The byte map of the run's mode, in the direction of the pump.
    ChunkPass(EncodeMode mode, bool fromClient) : m_mode(mode), m_fromClient(fromClient) {}
    // Toward an open link.
    explicit ChunkPass(seal::SealingHalf& sealing) : m_sealing(&sealing) {}
    // From an open link.
    explicit ChunkPass(seal::OpeningHalf& opening) : m_opening(&opening) {}
    // From the sealed side while the link opens: what the link answers is
    // the caller's to send back (LinkSealer::TakeOutput); what passes is the
    // plain bytes that came with the message that opened it.
    explicit ChunkPass(seal::LinkSealer& handshake) : m_handshake(&handshake) {}

    struct Passed {
        const char* data = nullptr;  // what to send on
        int length = 0;
        int plainLength = 0;  // the plain bytes it stands for, for the totals
    };
    // The chunk may be changed in place; what to send stays valid until the
    // next call. On a failure not one byte of the chunk goes on.
    std::optional<CloseReason> Pass(char* chunk, int length, Passed& passed);
    // The source ended its stream. Nothing: the end goes on, `passed` first
    // (toward a link, the end marker: a bare end of stream there could be
    // anyone's) and then a half-close. Else the connection ends so: from a
    // link, an end without the peer's marker fails it; while the link opens
    // an initiator that leaves before its first message costs nothing, and
    // ends it as ClientClosed.
    std::optional<CloseReason> SourceEnded(Passed& passed);
    // A receive from the source failed. A link cut before it opened is a
    // failed handshake, whatever cut it: a far relay with another key resets
    // it, and that is what a user must hear.
    CloseReason CutReason() const;
    // From the link: the peer ended its stream with a reason. Either the far
    // relay's word that it could not reach its target, or (a reason this
    // release does not know) a bad message.
    bool PeerGaveReason() const {
        return m_opening != nullptr && m_opening->PeerEndReason().has_value();
    }
    std::optional<FarTargetFailure> FarTarget() const;

  private:
    EncodeMode m_mode = EncodeMode::None;
    bool m_fromClient = false;
    seal::SealingHalf* m_sealing = nullptr;
    seal::OpeningHalf* m_opening = nullptr;
    seal::LinkSealer* m_handshake = nullptr;
    std::vector<std::uint8_t> m_passed;  // sealed or opened bytes of the last chunk
};

// This relay's part in a sealed run's handshake: the initiator toward its
// target (Client mode), the responder to its clients (Server mode).
seal::Role LinkRole(const RelayRun& run);
// Whether a direction's source is the sealed side: the one whose bytes open
// the link while it opens, and then are opened by it.
bool FromSealedSide(const RelayRun& run, bool fromClient);
// The pass of one direction once the link, if the run has one, is open
// (`link` then holds its halves).
ChunkPass ChunkPassFor(const RelayRun& run, bool fromClient, seal::LinkHalves* link);

// A sealed client whose target cannot be reached hears so inside the open
// link, which then ends in order. The last words to send it (the end marker
// and the reason, sealed), or none: the run seals no client, the end is no
// target failure, or the link has failed.
std::optional<std::vector<std::uint8_t>> TargetFailureWords(const RelayRun& run,
                                                            seal::SealingHalf& towardClient,
                                                            CloseReason reason,
                                                            std::error_code error);
