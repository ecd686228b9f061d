/*
 * Drives a sealed link's handshake over a blocking socket, and closes a link so that its last
 * words are not lost. DriveHandshake alternates between sending whatever the sealer has to send
 * and making one receive bounded by a deadline. It feeds what arrives through a ChunkPass and
 * keeps any plain bytes for the caller, until the done test holds or a failure is recorded.
 * SayFarewell sends last words, ends its own sending and then reads until kFarewellDeadline
 * passes.
 */
#include "relay/threaded/link_handshake.h"

#include "platform/net.h"
#include "relay/chunk_pass.h"
#include "relay/link_close_reason.h"
#include "relay/threaded/send_all.h"

namespace {

using Clock = std::chrono::steady_clock;

// Enough for both handshake messages with the first transport message.
constexpr int kHandshakeReadSize = 4096;

// Milliseconds left, at least 1 so the wait still times out; 0 when past.
int MillisecondsLeft(Clock::time_point deadline) {
    // Rounding up turns 0.3 ms left into 1 ms, because a receive timeout of 0 means no limit, as
    // the reset after the handshake loop relies on.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// One receive that gives up at the deadline: bytes received, 0 at the end of
// the stream, negative on failure or time-out.
int ReceiveBefore(net::Socket socket, Clock::time_point deadline, char* buffer, int size) {
    const int left = MillisecondsLeft(deadline);
    // A passed deadline, or a time-out that cannot be set, counts as a failed receive.
    if (left == 0 || !net::SetReceiveTimeout(socket, left)) {
        return -1;
    }
    return net::Recv(socket, buffer, size);
}

}  // namespace

bool SendLinkOutput(net::Socket socket, seal::LinkSealer& link) {
    const std::vector<std::uint8_t> output = link.TakeOutput();
    const int size = static_cast<int>(output.size());
    return SendAll(socket, reinterpret_cast<const char*>(output.data()), size) == size;
}

std::optional<LinkFailure> DriveHandshake(net::Socket socket, seal::LinkSealer& link,
                                          bool (*done)(const seal::LinkSealer&),
                                          Clock::time_point deadline,
                                          std::vector<std::uint8_t>& plain) {
    std::optional<LinkFailure> failure;
    ChunkPass pass(link);
    char buffer[kHandshakeReadSize];
    while (!failure && !done(link)) {
        // Output goes out before each receive, so the first pass sends the opening message and
        // later passes send the replies it produced.
        if (!SendLinkOutput(socket, link)) {
            failure = LinkFailure{pass.CutReason(), {net::LastError(), std::system_category()}};
            break;
        }
        const int received = ReceiveBefore(socket, deadline, buffer, sizeof buffer);
        ChunkPass::Passed passed;
        std::optional<CloseReason> reason;
        if (received > 0) {
            reason = pass.Pass(buffer, received, passed);
            if (!reason) {
                // Transport bytes that came along with the handshake are gathered here, for the
                // caller to pass on once the link is up.
                plain.insert(plain.end(), passed.data, passed.data + passed.length);
            }
        } else if (received == 0) {
            reason = pass.SourceEnded(passed);
        } else if (MillisecondsLeft(deadline) == 0) {
            reason = pass.CutReason();  // too slow, or stalled on purpose
        } else {
            failure = LinkFailure{pass.CutReason(), {net::LastError(), std::system_category()}};
        }
        if (reason) {
            failure = LinkFailure{*reason, {}};
        }
    }
    // The pumps wait for ever, as without a seal.
    net::SetReceiveTimeout(socket, 0);
    return failure;
}

void DrainUntil(net::Socket socket, Clock::time_point deadline) {
    char buffer[kHandshakeReadSize];
    while (ReceiveBefore(socket, deadline, buffer, sizeof buffer) > 0) {
    }
}

void SayFarewell(net::Socket socket, const std::vector<std::uint8_t>& lastWords) {
    const int size = static_cast<int>(lastWords.size());
    // If the last words cannot all be sent, there is no orderly end and no drain.
    if (SendAll(socket, reinterpret_cast<const char*>(lastWords.data()), size) < size) {
        return;
    }
    net::Shutdown(socket, net::ShutdownHow::Send);
    // Reading what the peer still sends keeps a close with unread bytes from resetting the
    // connection.
    DrainUntil(socket, Clock::now() + kFarewellDeadline);
}
