// The two streams of one connection over a resumable link, counted at one
// end and without I/O: what it has sent and kept until confirmed, what it
// has taken from the far end and told it so, and where each stream ended.
// A new link picks up where the two counts say, so nothing is lost or
// passed on twice. What it writes is records, appended to the caller's
// bytes to seal; what it takes is records that authenticated.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "relay/resume/kept_bytes.h"
#include "relay/resume/resume_record.h"

namespace resume {

// Why a record from the far end cannot be taken: the link then fails as a
// bad message would.
enum class LedgerFault {
    unexpected_record,  // not one of the stream's, or after the stream's end
    beyond_sent,        // it confirms bytes this end never sent
};

class StreamLedger {
  public:
    // Bytes kept per connection and direction until the far end confirms
    // them: at this many unconfirmed, a relay stops reading its plain side.
    static constexpr std::size_t kKeptLimit = 1024 * 1024;
    // A receiver confirms at least this often, unasked, so a sender that
    // only sends never fills up.
    static constexpr std::uint64_t kConfirmEvery = kKeptLimit / 8;

    // How many plain bytes may be sent now.
    std::size_t Room() const { return m_ended ? 0 : m_kept.Room(); }
    bool Ended() const { return m_ended; }

    // Keeps plain bytes (no more than Room()) and writes them as Data
    // records.
    void SendData(seal::Bytes plain, std::vector<std::uint8_t>& out);
    // The same, for a caller that seals each record's bytes from where they
    // lie: each(header, bytes) for every record, the header in `header`.
    template <class Each>
    void SendDataInPlace(seal::Bytes plain, std::vector<std::uint8_t>& header, Each&& each);
    // Writes its End record; the stream takes no bytes after it.
    void SendEnd(std::vector<std::uint8_t>& out);

    // A record of the stream from the far end: Data (its bytes in `data`),
    // Confirm or End (`peerEnded` turns true). Every record confirms some of
    // what this end sent.
    std::optional<LedgerFault> Take(const Record& record, seal::Bytes& data);
    bool PeerEnded() const { return m_peerEnded; }
    // Units of the far end's stream taken: its bytes and its end.
    std::uint64_t Taken() const { return m_taken + (m_peerEnded ? 1 : 0); }

    // Enough has come since this end last said how much it took.
    bool OwesConfirmation() const { return Taken() - m_told >= kConfirmEvery; }
    // Something came that this end has not yet said it took.
    bool OwesAnyConfirmation() const { return Taken() != m_told; }
    void SendConfirmation(std::vector<std::uint8_t>& out);

    // A new link: the far end has taken `peerTaken` units. False when that
    // is more than was sent, or less than it already confirmed: the count
    // is not of this connection. Else what it has is forgotten, and Resend
    // sends the rest.
    bool PeerResumesAt(std::uint64_t peerTaken) const;
    void Resend(std::uint64_t peerTaken, std::vector<std::uint8_t>& out);

    // Everything this end sent, its end included, the far end has confirmed,
    // and the far end's stream has ended.
    bool Finished() const { return m_peerEnded && m_ended && m_endConfirmed; }
    // What this end keeps for the far end now, in bytes.
    std::size_t Waiting() const { return m_kept.Waiting(); }

  private:
    std::uint64_t SentUnits() const { return m_kept.Sent() + (m_ended ? 1 : 0); }
    std::uint64_t ConfirmedUnits() const { return m_kept.Confirmed() + (m_endConfirmed ? 1 : 0); }
    bool Confirms(std::uint64_t units);
    void WriteDataRecords(seal::Bytes plain, std::vector<std::uint8_t>& out);

    KeptBytes m_kept{kKeptLimit};
    bool m_ended = false;
    bool m_endConfirmed = false;
    std::uint64_t m_taken = 0;  // the far end's bytes
    bool m_peerEnded = false;
    std::uint64_t m_told = 0;  // Taken() when this end last said it
};

template <class Each>
void StreamLedger::SendDataInPlace(seal::Bytes plain, std::vector<std::uint8_t>& header,
                                   Each&& each) {
    m_kept.Keep(plain);
    m_told = Taken();
    for (std::size_t done = 0; done < plain.size;) {
        const std::size_t size = std::min(kMaxDataPerRecord, plain.size - done);
        header.clear();
        WriteDataHeader(m_told, size, header);
        each(header, seal::Bytes{plain.data + done, size});
        done += size;
    }
}

}  // namespace resume
