/*
 * Encodes and decodes resume records: a kind byte, then a fixed body of big-endian 8-byte counts,
 * a token or a refusal byte, and for Data a 2-byte length and the bytes themselves. ReadRecord
 * checks the kind, waits for the fixed part, then for Data reads the length and waits for the
 * rest, so on partial input it names how many bytes to gather before trying again. Each writer
 * appends to the caller's vector and never clears it.
 */
#include "relay/resume/resume_record.h"

#include <algorithm>
#include <stdexcept>

namespace resume {
namespace {

// Writes the count most significant byte first: 258 becomes 00 00 00 00 00 00 01 02.
void WriteCount(std::uint64_t count, std::vector<std::uint8_t>& out) {
    for (int shift = 56; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(count >> shift));
    }
}

std::uint64_t ReadCount(const std::uint8_t* at) {
    std::uint64_t count = 0;
    for (int i = 0; i < 8; ++i) {
        // Undoes WriteCount: each step shifts what was read up a byte, so eight bytes ending 01 02
        // read as 258.
        count = count << 8 | at[i];
    }
    return count;
}

void WriteKind(RecordKind kind, std::vector<std::uint8_t>& out) {
    out.push_back(static_cast<std::uint8_t>(kind));
}

// The size of a record of this kind after its kind byte, or none when no
// record has that kind; a Data record's is its header's.
std::optional<std::size_t> FixedSize(RecordKind kind) {
    switch (kind) {
        case RecordKind::open:
            return 0;
        case RecordKind::resume:
            return kTokenSize + 8;
        case RecordKind::token:
            return kTokenSize;
        case RecordKind::refused:
            return 1;
        case RecordKind::data:
            return 8 + 2;
        case RecordKind::resumed:
        case RecordKind::confirm:
        case RecordKind::end:
            return 8;
    }
    // Reached for a byte that names no kind, since the kind was cast straight from input.
    return std::nullopt;
}

}  // namespace

ReadResult ReadRecord(seal::Bytes bytes, Record& record, std::size_t& used) {
    if (bytes.size == 0) {
        // Nothing yet: at least the kind byte is needed, so the caller is told to gather one.
        used = 1;
        return ReadResult::partial;
    }
    // Clears fields left from an earlier record so only this kind's are set.
    record = Record{};
    record.kind = static_cast<RecordKind>(bytes.data[0]);
    const auto fixed = FixedSize(record.kind);
    if (!fixed) {
        return ReadResult::malformed;
    }
    // The fixed part first; for Data a second check follows once it is whole: a Data kind with 5
    // bytes says 11 are needed.
    used = 1 + *fixed;
    if (bytes.size < used) {
        return ReadResult::partial;
    }
    const std::uint8_t* body = bytes.data + 1;
    switch (record.kind) {
        case RecordKind::resume:
            std::copy(body, body + kTokenSize, record.token.begin());
            record.taken = ReadCount(body + kTokenSize);
            break;
        case RecordKind::token:
            std::copy(body, body + kTokenSize, record.token.begin());
            break;
        case RecordKind::refused:
            // Only the two known reasons are accepted; any other byte fails the link rather than
            // being cast into Refusal.
            if (body[0] != static_cast<std::uint8_t>(Refusal::unknown_token) &&
                body[0] != static_cast<std::uint8_t>(Refusal::bad_position)) {
                return ReadResult::malformed;
            }
            record.refusal = static_cast<Refusal>(body[0]);
            break;
        case RecordKind::data: {
            record.taken = ReadCount(body);
            // Big-endian 16-bit length: bytes 01 00 mean 256, so the whole Data record is 11 + 256
            // = 267 bytes.
            const std::size_t length = std::size_t{body[8]} << 8 | body[9];
            // Zero is refused so a Data record never carries an empty span.
            if (length == 0) {
                return ReadResult::malformed;
            }
            used = kDataHeaderSize + length;
            if (bytes.size < used) {
                return ReadResult::partial;
            }
            // Points into the caller's bytes, so it lasts only as long as they do.
            record.data = {bytes.data + kDataHeaderSize, length};
            break;
        }
        case RecordKind::resumed:
        case RecordKind::confirm:
        case RecordKind::end:
            record.taken = ReadCount(body);
            break;
        case RecordKind::open:
            break;
    }
    return ReadResult::whole;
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

void WriteDataHeader(std::uint64_t taken, std::size_t size, std::vector<std::uint8_t>& out) {
    // A zero size would read back as malformed, and more than 65535 does not fit the 2-byte
    // length.
    if (size == 0 || size > kMaxDataPerRecord) {
        throw std::logic_error("a Data record holds 1 to kMaxDataPerRecord bytes");
    }
    WriteKind(RecordKind::data, out);
    WriteCount(taken, out);
    out.push_back(static_cast<std::uint8_t>(size >> 8));
    out.push_back(static_cast<std::uint8_t>(size & 0xFF));
}

void WriteData(std::uint64_t taken, seal::Bytes data, std::vector<std::uint8_t>& out) {
    WriteDataHeader(taken, data.size, out);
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
