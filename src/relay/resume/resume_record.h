// What a resumable sealed link carries: a stream of records inside its
// sealed messages, each record saying how long it is, so a record may span
// messages and a message may hold several. Two relays agree on records in
// their handshake's hellos; a link that did not agree carries plain bytes
// as before and never resumes.
//
// Each end counts the units of its stream: one per plain byte, and one more
// for its end. Data, Confirm and End records carry how many of the peer's
// units the sender has taken, so the peer may forget what it kept of them.
//
// A connection's first record on a link comes from the Client-mode relay:
// Open for a new connection, or Resume with the connection's token and how
// many units it has taken. The Server-mode relay answers a new connection
// with a Token; a resume with Resumed (its own count) and a fresh Token, or
// with Refused and no more. Each token is good for one resume.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "seal/noise_hash.h"

namespace resume {

// What a relay that resumes says in its handshake's hello; the link carries
// records only when both ends said it.
constexpr std::string_view kResumeHello = "Vorlane resume 1";

enum class RecordKind : std::uint8_t {
    open = 'O',
    resume = 'R',
    token = 'T',
    resumed = 'A',
    refused = 'X',
    data = 'D',
    confirm = 'C',
    end = 'E',
};

constexpr std::size_t kTokenSize = 32;
using Token = std::array<std::uint8_t, kTokenSize>;

// Why a resume was refused, as the refusing relay says it.
enum class Refusal : std::uint8_t {
    unknown_token = 1,  // no connection waits under it (gone, used, or never given)
    bad_position = 2,   // it claims bytes that were never sent, or forgotten
};

struct Record {
    RecordKind kind = RecordKind::open;
    // Data, Confirm, End: the peer's units the sender has taken. Resume,
    // Resumed: the same, as the sender's starting point.
    std::uint64_t taken = 0;
    Token token{};                 // Resume, Token
    Refusal refusal{};             // Refused
    seal::Bytes data{nullptr, 0};  // Data: never empty; points into the payload
};

// A Data record's kind, count and length before its bytes.
constexpr std::size_t kDataHeaderSize = 1 + 8 + 2;
constexpr std::size_t kMaxDataPerRecord = 65535;

enum class ReadResult {
    whole,      // `record` holds it; `used` bytes were its
    partial,    // the rest is on its way: `used` says how many bytes at least it has
    malformed,  // no record of this link: it fails
};
// Reads the record at the start of `bytes`. A Data record's bytes point
// into `bytes`.
ReadResult ReadRecord(seal::Bytes bytes, Record& record, std::size_t& used);

// Each appends one record to out.
void WriteOpen(std::vector<std::uint8_t>& out);
void WriteResume(const Token& token, std::uint64_t taken, std::vector<std::uint8_t>& out);
void WriteToken(const Token& token, std::vector<std::uint8_t>& out);
void WriteResumed(std::uint64_t taken, std::vector<std::uint8_t>& out);
void WriteRefused(Refusal why, std::vector<std::uint8_t>& out);
void WriteData(std::uint64_t taken, seal::Bytes data, std::vector<std::uint8_t>& out);
// A Data record's header alone, for a caller that sends its bytes from
// where they lie (1 to kMaxDataPerRecord of them).
void WriteDataHeader(std::uint64_t taken, std::size_t size, std::vector<std::uint8_t>& out);
void WriteConfirm(std::uint64_t taken, std::vector<std::uint8_t>& out);
void WriteEnd(std::uint64_t taken, std::vector<std::uint8_t>& out);

}  // namespace resume
