/*
 * Continues an open LinkSealer's transport work once SplitOpenLink has moved its two ciphers, its
 * partly read frame and its end-of-stream flags into a SealingHalf and an OpeningHalf. The sealing
 * half frames and encrypts outgoing bytes with the send key, with the same chunking and end-marker
 * rules as LinkSealer. The opening half passes incoming bytes through its FrameReader, which
 * checks each frame length before buffering and decrypts whole messages. Each half keeps its first
 * error and returns it from every later call.
 */
#include "seal/link_halves.h"

#include <algorithm>
#include <stdexcept>

#include "seal/end_reason.h"
#include "seal/message_frame.h"

namespace seal {

// The header goes first so the ciphertext lands right behind it. For a 100-byte payload the header
// says 116, counting the tag. If encryption fails, out is cut back to start, so no half-written
// frame stays in it.
bool SealingHalf::SealOne(Bytes plain, std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    AppendFrameHeader(plain.size + kTagSize, out);
    if (cipher_.EncryptWithAd({nullptr, 0}, plain, out) != CipherResult::ok) {
        out.resize(start);
        error_ = LinkError::nonce_exhausted;
        return false;
    }
    return true;
}

std::optional<LinkError> SealingHalf::Seal(Bytes plain, std::vector<std::uint8_t>& out) {
    if (error_) {
        return error_;
    }
    if (ended_) {
        throw std::logic_error("plain bytes sealed after the end of the stream");
    }
    // For example, 2.5 times kMaxPayloadSize bytes become three messages, the last one half full.
    // Zero bytes never enter the loop, so no message is made.
    for (std::size_t done = 0; done < plain.size;) {
        const std::size_t chunk = std::min(kMaxPayloadSize, plain.size - done);
        if (!SealOne({plain.data + done, chunk}, out)) {
            return error_;
        }
        done += chunk;
    }
    return std::nullopt;
}

std::optional<LinkError> SealingHalf::SealEnd(std::vector<std::uint8_t>& out) {
    if (error_) {
        return error_;
    }
    // ended_ is set before the marker is sealed, so a second call adds nothing. If the nonce runs
    // out, error_ holds nothing_exhausted and every later call returns it.
    if (!ended_) {
        ended_ = true;
        if (!SealOne({nullptr, 0}, out)) {
            return error_;
        }
    }
    return std::nullopt;
}

std::optional<LinkError> SealingHalf::SealEndWithReason(Bytes reason,
                                                        std::vector<std::uint8_t>& out) {
    // Both checks run before SealEnd, so a bad call throws without having appended the marker.
    if (reason.size == 0 || reason.size > kMaxEndReasonSize) {
        throw std::logic_error("an end reason must hold 1 to kMaxEndReasonSize bytes");
    }
    if (ended_) {
        throw std::logic_error("an end reason after the end of the stream");
    }
    if (const auto error = SealEnd(out)) {
        return error;
    }
    if (!SealOne(reason, out)) {
        return error_;
    }
    return std::nullopt;
}

std::optional<LinkError> OpeningHalf::Fail(LinkError error) {
    error_ = error;
    cipher_ = CipherState{};  // wipes the key
    received_.Clear();
    return error_;
}

std::optional<LinkError> OpeningHalf::Receive(Bytes received, std::vector<std::uint8_t>& plain) {
    if (error_) {
        return error_;
    }
    std::optional<LinkError> failure;
    // This runs on each frame length before its body is buffered. Before the peer's marker,
    // anything of at least 16 bytes passes. After it, only a single reason of 17 to 528 bytes
    // passes, and nothing passes once a reason has come.
    const auto acceptable = [this, &failure](std::size_t length) {
        if (peer_ended_ ? !AcceptableAfterEnd(length, peer_end_reason_.has_value())
                        : length < kTagSize) {
            failure = LinkError::bad_message;
        }
        return !failure;
    };
    std::vector<std::uint8_t> reason;
    const auto open = [this, &failure, &plain, &reason](Bytes message) {
        // The flag is read before decryption because a successful empty message sets it. A reason
        // goes into its own buffer and never joins plain.
        const bool afterEnd = peer_ended_;
        switch (cipher_.DecryptWithAd({nullptr, 0}, message, afterEnd ? reason : plain)) {
            case CipherResult::ok:
                if (afterEnd) {
                    peer_end_reason_ = std::move(reason);
                } else {
                    // A message of exactly the tag size has no payload, so it is the end marker.
                    peer_ended_ = message.size == kTagSize;
                }
                return true;
            case CipherResult::failed:
                failure = LinkError::bad_message;
                return false;
            case CipherResult::nonce_exhausted:
                failure = LinkError::nonce_exhausted;
                return false;
        }
        return false;
    };
    // Take stops at the first refusal from either lambda. value_or covers a refusal that left
    // failure unset.
    if (!received_.Take(received, acceptable, open)) {
        return Fail(failure.value_or(LinkError::bad_message));
    }
    return std::nullopt;
}

std::optional<LinkError> OpeningHalf::PeerClosed() {
    if (error_) {
        return error_;
    }
    // A clean close needs the marker and no partly received frame.
    if (!received_.Empty() || !peer_ended_) {
        return Fail(LinkError::bad_message);
    }
    return std::nullopt;
}

LinkHalves SplitOpenLink(LinkSealer&& link) {
    // The halves have no output buffer, so bytes still queued in the link would be lost.
    if (!link.Open() || !link.output_.empty()) {
        throw std::logic_error("only an open link with its output taken splits");
    }
    LinkHalves halves{SealingHalf(std::move(link.ciphers_.send), link.sent_end_),
                      OpeningHalf(std::move(link.ciphers_.receive), std::move(link.received_),
                                  link.peer_ended_, std::move(link.peer_end_reason_))};
    // Fail clears the moved-from members and makes every later call on the link return
    // handshake_failed.
    link.Fail(LinkError::handshake_failed);  // the link itself is of no further use
    return halves;
}

}  // namespace seal
