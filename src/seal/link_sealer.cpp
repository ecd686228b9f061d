/*
 * Drives one end of a sealed link as a state machine. The states are handshaking, then reply_held
 * if the reply is held, then awaiting_first_message for the responder, then open; failed can be
 * reached from any of them. Receive hands incoming bytes to a FrameReader, which asks
 * AcceptableLength about each frame header and passes each whole message to HandleMessage.
 * HandleMessage sends it either to the NNpsk0 handshake or to the receive cipher. StartTransport
 * replaces the finished handshake with the two transport ciphers. Seal, SealEnd and
 * SealEndWithReason then frame messages into output_, which the caller empties with TakeOutput.
 * Fail is the only way into failed: it drops keys and buffers.
 */
#include "seal/link_sealer.h"

#include <algorithm>
#include <stdexcept>

#include "seal/end_reason.h"
#include "seal/message_frame.h"

namespace seal {
namespace {

// The bytes of the static prologue are viewed in place, so the pointer stays valid for as long as
// the program runs.
Bytes LinkPrologue() {
    return {reinterpret_cast<const std::uint8_t*>(LinkSealer::kLinkPrologue.data()),
            LinkSealer::kLinkPrologue.size()};
}

}  // namespace

LinkSealer::LinkSealer(Role role, const LinkKey& key, Bytes hello)
    : LinkSealer(NnPsk0Handshake(role, HashKind::sha256, key, LinkPrologue()), hello) {}

LinkSealer::LinkSealer(NnPsk0Handshake handshake, Bytes hello)
    : handshake_(std::move(handshake)), hello_(hello.data, hello.data + hello.size) {
    if (hello_.size() > kMaxHelloSize) {
        throw std::logic_error("a hello longer than kMaxHelloSize");
    }
    // Only the initiator writes first, so it queues its framed first message at once. The
    // responder queues nothing until a message comes.
    if (handshake_->MyTurnToWrite()) {
        std::vector<std::uint8_t> message;
        handshake_->WriteMessage({hello_.data(), hello_.size()}, message);
        AppendFrameHeader(message.size(), output_);
        output_.insert(output_.end(), message.begin(), message.end());
    }
}

std::vector<std::uint8_t> LinkSealer::TakeOutput() {
    std::vector<std::uint8_t> taken;
    taken.swap(output_);
    return taken;
}

// The swap hands output_'s storage to the caller and gives output_ the cleared storage of into, so
// capacity is reused in both directions.
void LinkSealer::TakeOutput(std::vector<std::uint8_t>& into) {
    into.clear();
    into.swap(output_);
}

// It returns error_ so that callers can write return Fail(...).
std::optional<LinkError> LinkSealer::Fail(LinkError error) {
    state_ = State::failed;
    error_ = error;
    handshake_.reset();
    ciphers_ = TransportCiphers{};  // closing the ciphers wipes their keys
    received_.Clear();
    output_.clear();
    return error_;
}

bool LinkSealer::AcceptableLength(std::size_t length) {
    // For example, with kMaxHelloSize at 32, a handshake frame is accepted only from
    // kEmptyMessageSize to kEmptyMessageSize + 32 bytes.
    if (state_ == State::handshaking) {
        // A handshake message carries at most a short hello; anything
        // longer fails before we buffer it.
        if (length < NnPsk0Handshake::kEmptyMessageSize ||
            length > NnPsk0Handshake::kEmptyMessageSize + kMaxHelloSize) {
            Fail(LinkError::handshake_failed);
            return false;
        }
    } else if (peer_ended_ ? !AcceptableAfterEnd(length, peer_end_reason_.has_value())
                           : length < kTagSize) {
        // Nothing but its reason may follow the peer's end-of-stream marker.
        Fail(state_ == State::open ? LinkError::bad_message : LinkError::handshake_failed);
        return false;
    }
    return true;
}

std::optional<LinkError> LinkSealer::Receive(Bytes received, std::vector<std::uint8_t>& plain) {
    if (state_ == State::failed) {
        return error_;
    }
    // Take stops at the first refusal. When it does, Fail has already set error_.
    const bool whole = received_.Take(
        received, [this](std::size_t length) { return AcceptableLength(length); },
        [this, &plain](Bytes message) { return HandleMessage(message, plain); });
    return whole ? std::nullopt : error_;
}

bool LinkSealer::HandleMessage(Bytes message, std::vector<std::uint8_t>& plain) {
    if (state_ == State::reply_held) {
        // The initiator waits for our reply: nothing of its may come first.
        Fail(LinkError::handshake_failed);
        return false;
    }
    if (state_ == State::handshaking) {
        return HandleHandshakeMessage(message);
    }
    return HandleTransportMessage(message, plain);
}

bool LinkSealer::HandleHandshakeMessage(Bytes message) {
    // ReadMessage fills peer_hello_ with the payload of the peer's message.
    if (!handshake_->ReadMessage(message, peer_hello_)) {
        Fail(LinkError::handshake_failed);
        return false;
    }
    // The initiator, after reading the reply, never has its turn to write. So it reaches
    // WriteReply only to start the transport.
    if (hold_reply_ && handshake_->MyTurnToWrite()) {
        state_ = State::reply_held;
        return true;
    }
    return WriteReply();
}

// The responder's reply (its key pair and the DH), then the transport keys.
bool LinkSealer::WriteReply() {
    if (handshake_->MyTurnToWrite()) {
        std::vector<std::uint8_t> reply;
        // Say the initiator offered "ab". A responder holding "ab" replies with "ab"; one holding
        // "ac" replies with nothing. Clearing hello_ also keeps HelloAgreed false afterwards.
        const bool agreed = HelloAgreed();
        if (!agreed) {
            hello_.clear();
        }
        if (!handshake_->WriteMessage({hello_.data(), hello_.size()}, reply)) {
            Fail(LinkError::handshake_failed);
            return false;
        }
        AppendFrameHeader(reply.size(), output_);
        output_.insert(output_.end(), reply.begin(), reply.end());
    }
    StartTransport();
    return true;
}

std::optional<LinkError> LinkSealer::Answer() {
    if (state_ != State::reply_held) {
        throw std::logic_error("a handshake answered that holds no reply");
    }
    if (!WriteReply()) {
        return error_;
    }
    return std::nullopt;
}

void LinkSealer::StartTransport() {
    // The role is read before the reset, since the handshake is the only thing that holds it.
    const Role role = handshake_->role();
    ciphers_ = handshake_->Split();
    handshake_.reset();
    if (role == Role::responder) {
        state_ = State::awaiting_first_message;
        return;
    }
    state_ = State::open;
    // Tells the responder the link is real even when our client is silent.
    SealOne({nullptr, 0});
}

bool LinkSealer::HandleTransportMessage(Bytes message, std::vector<std::uint8_t>& plain) {
    // AcceptableLength has already limited what comes here to a single reason. Decrypting it into
    // a local keeps it out of plain.
    if (peer_ended_) {
        std::vector<std::uint8_t> reason;
        if (!Opened(ciphers_.receive.DecryptWithAd({nullptr, 0}, message, reason))) {
            return false;
        }
        peer_end_reason_ = std::move(reason);
        return true;
    }
    if (!Opened(ciphers_.receive.DecryptWithAd({nullptr, 0}, message, plain))) {
        return false;
    }
    // The responder's first message from the initiator is its empty
    // confirmation; every other empty message is the end marker.
    if (message.size == kTagSize && state_ == State::open) {
        peer_ended_ = true;
    }
    // The first message that authenticates is what opens a responder's link, so until then an
    // empty message counts as the confirmation and not as the marker.
    state_ = State::open;
    return true;
}

bool LinkSealer::Opened(CipherResult result) {
    switch (result) {
        case CipherResult::ok:
            return true;
        case CipherResult::failed:
            // Before the link is open, a message that fails counts against the handshake. A
            // replayed handshake message cannot produce a valid transport message.
            Fail(state_ == State::open ? LinkError::bad_message : LinkError::handshake_failed);
            return false;
        case CipherResult::nonce_exhausted:
            Fail(LinkError::nonce_exhausted);
            return false;
    }
    return false;
}

// On failure, output_ is trimmed back to start, so a header without a body never reaches the peer.
bool LinkSealer::SealOne(Bytes plain) {
    const std::size_t start = output_.size();
    AppendFrameHeader(plain.size + kTagSize, output_);
    if (ciphers_.send.EncryptWithAd({nullptr, 0}, plain, output_) != CipherResult::ok) {
        output_.resize(start);
        Fail(LinkError::nonce_exhausted);
        return false;
    }
    return true;
}

std::optional<LinkError> LinkSealer::Seal(Bytes plain) {
    if (state_ == State::failed) {
        return error_;
    }
    if (!CanSeal()) {
        throw std::logic_error("plain bytes sealed before the handshake");
    }
    if (sent_end_) {
        throw std::logic_error("plain bytes sealed after the end of the stream");
    }
    for (std::size_t done = 0; done < plain.size;) {
        // For example, 2.5 times kMaxPayloadSize bytes go out as three messages.
        const std::size_t chunk = std::min(kMaxPayloadSize, plain.size - done);
        if (!SealOne({plain.data + done, chunk})) {
            return error_;
        }
        done += chunk;
    }
    return std::nullopt;
}

std::optional<LinkError> LinkSealer::SealEnd() {
    if (state_ == State::failed) {
        return error_;
    }
    if (!CanSeal()) {
        throw std::logic_error("stream ended before the handshake");
    }
    if (!sent_end_) {
        // Set before sealing, so a second call queues nothing.
        sent_end_ = true;
        if (!SealOne({nullptr, 0})) {
            return error_;
        }
    }
    return std::nullopt;
}

std::optional<LinkError> LinkSealer::SealEndWithReason(Bytes reason) {
    // The checks come before SealEnd, so a bad call throws without having queued the marker.
    if (reason.size == 0 || reason.size > kMaxEndReasonSize) {
        throw std::logic_error("an end reason must hold 1 to kMaxEndReasonSize bytes");
    }
    if (sent_end_) {
        throw std::logic_error("an end reason after the end of the stream");
    }
    if (const auto error = SealEnd()) {
        return error;
    }
    if (!SealOne(reason)) {
        return error_;
    }
    return std::nullopt;
}

std::optional<LinkError> LinkSealer::PeerClosed() {
    if (state_ == State::failed) {
        return error_;
    }
    // The initiator answered no more after our reply: it sent nothing, so
    // nothing is cut (a relay that opened a link ahead and did not need it).
    if (state_ == State::awaiting_first_message && received_.Empty()) {
        return std::nullopt;
    }
    // This covers handshaking, reply_held, and awaiting_first_message with part of a message
    // already received.
    if (state_ != State::open) {
        return Fail(LinkError::handshake_failed);
    }
    // Part of a message, or a whole stream cut where a message ends.
    if (!received_.Empty() || !peer_ended_) {
        return Fail(LinkError::bad_message);
    }
    return std::nullopt;
}

}  // namespace seal
