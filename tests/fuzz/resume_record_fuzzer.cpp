// The records of a resumable link, read from any bytes that authenticated,
// and the ledger that takes them: no crash, no read past the payload, and a
// record that reads back is written back byte for byte.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_require.h"
#include "relay/resume/record_reader.h"
#include "relay/resume/resume_record.h"
#include "relay/resume/stream_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Any split of the same bytes reads the same records.
    const auto into = [](std::vector<std::uint8_t>& seen) {
        return [&seen](const resume::Record& r) {
            seen.push_back(static_cast<std::uint8_t>(r.kind));
            seen.insert(seen.end(), r.data.data, r.data.data + r.data.size);
            return true;
        };
    };
    std::vector<std::uint8_t> whole, cut;
    resume::RecordReader inOne, inPieces;
    const bool oneOk = inOne.Take({data, size}, into(whole));
    bool piecesOk = true;
    for (std::size_t at = 0; at < size && piecesOk; at += 3) {
        const std::size_t piece = std::min<std::size_t>(3, size - at);
        piecesOk = inPieces.Take({data + at, piece}, into(cut));
    }
    Require(oneOk == piecesOk && whole == cut, "records do not depend on how the bytes were cut");

    resume::Record parsed;
    std::size_t used = 0;
    if (resume::ReadRecord({data, size}, parsed, used) != resume::ReadResult::whole ||
        used != size) {
        return 0;
    }
    const resume::Record* record = &parsed;
    std::vector<std::uint8_t> again;
    switch (record->kind) {
        case resume::RecordKind::open:
            resume::WriteOpen(again);
            break;
        case resume::RecordKind::resume:
            resume::WriteResume(record->token, record->taken, again);
            break;
        case resume::RecordKind::token:
            resume::WriteToken(record->token, again);
            break;
        case resume::RecordKind::resumed:
            resume::WriteResumed(record->taken, again);
            break;
        case resume::RecordKind::refused:
            resume::WriteRefused(record->refusal, again);
            break;
        case resume::RecordKind::data:
            resume::WriteData(record->taken, record->data, again);
            break;
        case resume::RecordKind::confirm:
            resume::WriteConfirm(record->taken, again);
            break;
        case resume::RecordKind::end:
            resume::WriteEnd(record->taken, again);
            break;
    }
    Require(again == std::vector<std::uint8_t>(data, data + size), "a record writes back as read");

    // A ledger that sent a few bytes takes the record, or says why not.
    resume::StreamLedger ledger;
    const std::uint8_t sent[3] = {1, 2, 3};
    std::vector<std::uint8_t> out;
    ledger.SendData({sent, sizeof sent}, out);
    seal::Bytes taken;
    const auto fault = ledger.Take(*record, taken);
    Require(fault || record->taken <= sizeof sent, "no confirmation of bytes never sent");
    return 0;
}
