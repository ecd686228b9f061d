// The records of a resumable link, read from any bytes that authenticated,
// and the ledger that takes them: no crash, no read past the payload, and a
// record that reads back is written back byte for byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_require.h"
#include "relay/resume/resume_record.h"
#include "relay/resume/stream_ledger.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto record = resume::ReadRecord({data, size});
    if (!record) {
        return 0;
    }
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
    ledger.SendData({sent, sizeof sent}, [](seal::Bytes) {});
    seal::Bytes taken;
    const auto fault = ledger.Take(*record, taken);
    Require(fault || record->taken <= sizeof sent, "no confirmation of bytes never sent");
    return 0;
}
