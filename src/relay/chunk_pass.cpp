/*
 * Carries each pump's chunk through its ChunkPass, either by mapping it in place or through
 * whichever single link object the pass was built with. It also picks a direction's pass, this
 * relay's handshake role and the sealed last words for a target failure. Each link error is turned
 * into the connection's CloseReason by CloseReasonFor.
 */
#include "relay/chunk_pass.h"

#include "platform/error_text.h"
#include "relay/far_target_notice.h"
#include "relay/link_close_reason.h"

namespace {

// An absent error stays absent; a present one becomes its close reason.
std::optional<CloseReason> ReasonOf(const std::optional<seal::LinkError>& error) {
    if (error) {
        return CloseReasonFor(*error);
    }
    return std::nullopt;
}

}  // namespace

std::optional<CloseReason> ChunkPass::Pass(char* chunk, int length, Passed& passed) {
    // Set before anything else, so the byte-map path sends the chunk itself, changed in place,
    // with its length unchanged.
    passed = {chunk, length, length};
    if (m_sealing == nullptr && m_opening == nullptr && m_handshake == nullptr) {
        MapChunk(m_mode, m_fromClient, chunk, length);
        return std::nullopt;
    }
    // The output buffer is reused per call, which is why what `passed` points to lasts only until
    // the next call.
    m_passed.clear();
    const seal::Bytes bytes{reinterpret_cast<const std::uint8_t*>(chunk),
                            static_cast<std::size_t>(length)};
    std::optional<seal::LinkError> error;
    // The constructors set at most one of the three objects; they are tried in the order sealing,
    // opening, handshake.
    if (m_sealing != nullptr) {
        error = m_sealing->Seal(bytes, m_passed);
    } else if (m_opening != nullptr) {
        error = m_opening->Receive(bytes, m_passed);
    } else {
        error = m_handshake->Receive(bytes, m_passed);
    }
    if (error) {
        passed = {};
        return CloseReasonFor(*error);
    }
    passed.data = reinterpret_cast<const char*>(m_passed.data());
    passed.length = static_cast<int>(m_passed.size());
    // When sealing, plainLength keeps the chunk's own length, so the totals count plain bytes. A
    // 100-byte chunk sealed into a longer message sends that longer message but counts 100. Opened
    // output counts as what it is.
    if (m_sealing == nullptr) {
        passed.plainLength = passed.length;
    }
    return std::nullopt;
}

std::optional<CloseReason> ChunkPass::SourceEnded(Passed& passed) {
    // Cleared first, so every path that adds no end marker sends nothing before the half-close.
    passed = {};
    // During the handshake a close reported by the handshake comes first. Next, a link that never
    // opened ends as ClientClosed. An open link lets the end go on.
    if (m_handshake != nullptr) {
        if (const auto error = m_handshake->PeerClosed()) {
            return CloseReasonFor(*error);
        }
        if (!m_handshake->Open()) {
            return CloseReason::ClientClosed;  // the target was never reached
        }
        return std::nullopt;
    }
    if (m_opening != nullptr) {
        return ReasonOf(m_opening->PeerClosed());
    }
    if (m_sealing == nullptr) {
        return std::nullopt;
    }
    m_passed.clear();
    // Toward a link the end marker is sealed into the buffer and becomes the bytes sent before the
    // half-close.
    if (const auto error = m_sealing->SealEnd(m_passed)) {
        return CloseReasonFor(*error);
    }
    passed.data = reinterpret_cast<const char*>(m_passed.data());
    passed.length = static_cast<int>(m_passed.size());
    return std::nullopt;
}

CloseReason ChunkPass::CutReason() const {
    return m_handshake != nullptr && !m_handshake->Open() ? CloseReason::HandshakeFailed
                                                          : CloseReason::Reset;
}

std::optional<FarTargetFailure> ChunkPass::FarTarget() const {
    // PeerGaveReason also checks that m_opening is set, which the dereference below relies on.
    if (!PeerGaveReason()) {
        return std::nullopt;
    }
    const auto& reason = *m_opening->PeerEndReason();
    return DecodeFarTargetNotice({reason.data(), reason.size()});
}

seal::Role LinkRole(const RelayRun& run) {
    return run.sealedSide == SealedSide::Target ? seal::Role::initiator : seal::Role::responder;
}

bool FromSealedSide(const RelayRun& run, bool fromClient) {
    return fromClient ? run.sealedSide == SealedSide::Client : run.sealedSide == SealedSide::Target;
}

ChunkPass ChunkPassFor(const RelayRun& run, bool fromClient, seal::LinkHalves* link) {
    // A run with no sealed side gets the byte map. Otherwise `link` must hold the open halves: the
    // sealed side's bytes are opened, and the other side's are sealed.
    if (run.sealedSide == SealedSide::None) {
        return {run.settings.encode, fromClient};
    }
    return FromSealedSide(run, fromClient) ? ChunkPass(link->opening) : ChunkPass(link->sealing);
}

std::optional<std::vector<std::uint8_t>> TargetFailureWords(const RelayRun& run,
                                                            seal::SealingHalf& towardClient,
                                                            CloseReason reason,
                                                            std::error_code error) {
    // Only a run that seals its client, ending for a target failure, sends words. The error text
    // is left empty when no error code was given.
    if (run.sealedSide != SealedSide::Client || !IsTargetFailure(reason)) {
        return std::nullopt;
    }
    const std::vector<std::uint8_t> notice =
        EncodeFarTargetNotice(reason, error ? ErrorText(error) : std::string());
    std::vector<std::uint8_t> words;
    // A truthy result from SealEndWithReason is a link failure, and then nothing is sent.
    if (towardClient.SealEndWithReason({notice.data(), notice.size()}, words)) {
        return std::nullopt;
    }
    return words;
}
