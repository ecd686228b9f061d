#include "relay/resume/stream_ledger.h"

#include <stdexcept>

namespace resume {

void StreamLedger::SendEnd(std::vector<std::uint8_t>& record) {
    if (m_ended) {
        throw std::logic_error("a stream ended twice");
    }
    m_ended = true;
    m_told = Taken();
    WriteEnd(m_told, record);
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

void StreamLedger::SendConfirmation(std::vector<std::uint8_t>& record) {
    m_told = Taken();
    WriteConfirm(m_told, record);
}

bool StreamLedger::PeerResumesAt(std::uint64_t peerTaken) const {
    return peerTaken >= ConfirmedUnits() && peerTaken <= SentUnits();
}

}  // namespace resume
