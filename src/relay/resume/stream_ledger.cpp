/*
 * Counts one connection's two streams in units, each byte one and the end one more. Sending keeps
 * bytes in KeptBytes and writes records stamped with Taken(); taking checks each record's count
 * against what was sent before confirming; Resend replays what a new link lacks. m_told holds the
 * count last stamped, so confirmations are owed only for what came since.
 */
#include "relay/resume/stream_ledger.h"

#include <algorithm>
#include <stdexcept>

namespace resume {

void StreamLedger::WriteDataRecords(seal::Bytes plain, std::vector<std::uint8_t>& out) {
    // Every record says how much this end has taken, so the count told is brought up to date once
    // for all of them.
    m_told = Taken();
    for (std::size_t done = 0; done < plain.size;) {
        // A large write is cut to fit the 2-byte length: 140000 bytes give records of 65535, 65535
        // and 8930.
        const std::size_t size = std::min(kMaxDataPerRecord, plain.size - done);
        WriteData(m_told, {plain.data + done, size}, out);
        done += size;
    }
}

void StreamLedger::SendData(seal::Bytes plain, std::vector<std::uint8_t>& out) {
    m_kept.Keep(plain);
    WriteDataRecords(plain, out);
}

void StreamLedger::SendEnd(std::vector<std::uint8_t>& out) {
    if (m_ended) {
        throw std::logic_error("a stream ended twice");
    }
    m_ended = true;
    m_told = Taken();
    WriteEnd(m_told, out);
}

void StreamLedger::Resend(std::uint64_t peerTaken, std::vector<std::uint8_t>& out) {
    Confirms(peerTaken);
    // A peer count that includes the end unit is past every kept byte, so it is capped at Sent()
    // and no bytes are replayed.
    m_kept.From(std::min<std::uint64_t>(peerTaken, m_kept.Sent()),
                [&](seal::Bytes bytes) { WriteDataRecords(bytes, out); });
    if (m_ended && !m_endConfirmed) {
        m_told = Taken();
        WriteEnd(m_told, out);
    }
}

bool StreamLedger::Confirms(std::uint64_t units) {
    if (units > SentUnits()) {
        return false;
    }
    m_kept.Confirm(std::min<std::uint64_t>(units, m_kept.Sent()));
    if (m_ended && units == SentUnits()) {
        m_endConfirmed = true;
    }
    return true;
}

std::optional<LedgerFault> StreamLedger::Take(const Record& record, seal::Bytes& data) {
    data = {nullptr, 0};
    switch (record.kind) {
        case RecordKind::data:
        case RecordKind::end:
        case RecordKind::confirm:
            break;
        default:
            return LedgerFault::unexpected_record;
    }
    if (m_peerEnded && record.kind != RecordKind::confirm) {
        return LedgerFault::unexpected_record;
    }
    if (!Confirms(record.taken)) {
        return LedgerFault::beyond_sent;
    }
    if (record.kind == RecordKind::data) {
        data = record.data;
        m_taken += record.data.size;
    } else if (record.kind == RecordKind::end) {
        m_peerEnded = true;
    }
    return std::nullopt;
}

void StreamLedger::SendConfirmation(std::vector<std::uint8_t>& out) {
    m_told = Taken();
    WriteConfirm(m_told, out);
}

bool StreamLedger::PeerResumesAt(std::uint64_t peerTaken) const {
    return peerTaken >= ConfirmedUnits() && peerTaken <= SentUnits();
}

}  // namespace resume
