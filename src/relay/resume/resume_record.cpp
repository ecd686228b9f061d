#include "relay/resume/resume_record.h"

#include <algorithm>

namespace resume {
namespace {

void WriteCount(std::uint64_t count, std::vector<std::uint8_t>& out) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(count >> shift));
    }
}

std::uint64_t ReadCount(const std::uint8_t* at) {
    std::uint64_t count = 0;
    for (int i = 0; i < 8; ++i) {
        count = count << 8 | at[i];
    }
    return count;
}

void WriteKind(RecordKind kind, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(kind));
}

}  // namespace

std::optional<Record> ReadRecord(seal::Bytes payload) {
    if (payload.size == 0) {
        return std::nullopt;
    }
    Record record;
    record.kind = static_cast<RecordKind>(payload.data[0]);
    const std::uint8_t* body = payload.data + 1;
    const std::size_t size = payload.size - 1;
    switch (record.kind) {
        case RecordKind::open:
            return size == 0 ? std::optional<Record>(record) : std::nullopt;
        case RecordKind::resume:
            if (size != kTokenSize + 8) {
                return std::nullopt;
            }
            std::copy(body, body + kTokenSize, record.token.begin());
            record.taken = ReadCount(body + kTokenSize);
            return record;
        case RecordKind::token:
            if (size != kTokenSize) {
                return std::nullopt;
            }
            std::copy(body, body + kTokenSize, record.token.begin());
            return record;
        case RecordKind::refused:
            if (size != 1 || (body[0] != static_cast<std::uint8_t>(Refusal::unknown_token) &&
                              body[0] != static_cast<std::uint8_t>(Refusal::bad_position))) {
                return std::nullopt;
            }
            record.refusal = static_cast<Refusal>(body[0]);
            return record;
        case RecordKind::data:
            if (size <= 8) {
                return std::nullopt;
            }
            record.taken = ReadCount(body);
            record.data = {body + 8, size - 8};
            return record;
        case RecordKind::resumed:
        case RecordKind::confirm:
        case RecordKind::end:
            if (size != 8) {
                return std::nullopt;
            }
            record.taken = ReadCount(body);
            return record;
    }
    return std::nullopt;
}

void WriteOpen(std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::open, out);
}

void WriteResume(const Token& token, std::uint64_t taken, std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::resume, out);
    out.insert(out.end(), token.begin(), token.end());
    WriteCount(taken, out);
}

void WriteToken(const Token& token, std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::token, out);
    out.insert(out.end(), token.begin(), token.end());
}

void WriteResumed(std::uint64_t taken, std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::resumed, out);
    WriteCount(taken, out);
}

void WriteRefused(Refusal why, std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::refused, out);
    out.push_back(static_cast<std::uint8_t>(why));
}

void WriteData(std::uint64_t taken, seal::Bytes data, std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::data, out);
    WriteCount(taken, out);
    out.insert(out.end(), data.data, data.data + data.size);
}

void WriteConfirm(std::uint64_t taken, std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::confirm, out);
    WriteCount(taken, out);
}

void WriteEnd(std::uint64_t taken, std::vector<std::uint8_t>& out) {
    WriteKind(RecordKind::end, out);
    WriteCount(taken, out);
}

}  // namespace resume
