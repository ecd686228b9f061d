// A connection's two streams over a link that breaks: whatever a break
// swallows, the counts of the two ends say what to send again, and each
// program gets its peer's stream whole, in order and once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "relay/resume/record_reader.h"
#include "relay/resume/resume_record.h"
#include "relay/resume/stream_ledger.h"

namespace {

using resume::LedgerFault;
using resume::Record;
using resume::RecordKind;
using resume::StreamLedger;
using Blob = std::vector<std::uint8_t>;

// A pointer-and-size view of the blob, which must outlive it.
seal::Bytes View(const Blob& blob) {
    return {blob.data(), blob.size()};
}

// One end: its ledger, the stream its program sends, what arrived from the
// far end's program, and the records on their way to the far end, in the
// pieces the network happens to cut them into.
struct End {
    StreamLedger ledger;
    resume::RecordReader reader;
    Blob toSend;
    std::size_t handed = 0;  // of toSend, given to the ledger
    Blob arrived;
    // Pieces of this end's outgoing records, oldest first; the far end's Deliver takes them from
    // the front.
    std::vector<Blob> wire;

    // Hands over at most the smaller of most, the ledger's Room and what is left; Room reaches 0
    // once the kept, unconfirmed bytes reach the limit, so a sender can stall here until
    // confirmations arrive.
    void SendSome(std::size_t most) {
        const std::size_t size = std::min({most, ledger.Room(), toSend.size() - handed});
        Blob out;
        if (size > 0) {
            ledger.SendData({toSend.data() + handed, size}, out);
            handed += size;
        }
        // The end goes only once, after the last byte, although SendSome is called every step.
        if (handed == toSend.size() && !ledger.Ended()) {
            ledger.SendEnd(out);
        }
        Put(out);
    }

    // Cut anywhere, as TCP and the sealed messages may.
    void Put(const Blob& bytes) {
        // Pieces of 7001 bytes, so records straddle pieces: 15000 bytes go as 7001, 7001 and 998.
        for (std::size_t at = 0; at < bytes.size(); at += 7001) {
            wire.emplace_back(
                bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.size(), at + 7001)));
        }
    }

    // Takes up to count pieces from the far end's wire; the callback returns false on a ledger
    // fault, which makes reader.Take fail and stops the test at the assertion.
    void Deliver(End& from, std::size_t count) {
        for (std::size_t i = 0; i < count && !from.wire.empty(); ++i) {
            ASSERT_TRUE(reader.Take(View(from.wire.front()), [&](const Record& record) {
                seal::Bytes data;
                if (ledger.Take(record, data)) {
                    return false;
                }
                arrived.insert(arrived.end(), data.data, data.data + data.size);
                return true;
            }));
            from.wire.erase(from.wire.begin());
        }
        // A confirmation goes out when one is owed and also whenever the peer has ended.
        if (ledger.OwesConfirmation() || ledger.PeerEnded()) {
            Blob out;
            ledger.SendConfirmation(out);
            Put(out);
        }
    }

    // A new link: what was on the old one is gone, and each end hears the
    // other's count.
    void ResumeWith(End& other) {
        wire.clear();
        other.wire.clear();
        // Both readers restart, since a record half read from the old link must not be joined to
        // bytes of the new one.
        reader = {};
        other.reader = {};
        // Each ledger first checks the other's count against what it sent and had confirmed, then
        // resends from that count.
        ASSERT_TRUE(ledger.PeerResumesAt(other.ledger.Taken()));
        ASSERT_TRUE(other.ledger.PeerResumesAt(ledger.Taken()));
        const std::uint64_t mine = ledger.Taken();
        Blob out;
        ledger.Resend(other.ledger.Taken(), out);
        Put(out);
        out.clear();
        other.ledger.Resend(mine, out);
        other.Put(out);
    }
};

// One record from its bytes, whole.
std::optional<Record> OneRecord(const Blob& bytes) {
    // A record counts only if ReadRecord calls it whole and it used every byte; trailing bytes
    // give nullopt.
    Record record;
    std::size_t used = 0;
    if (resume::ReadRecord(View(bytes), record, used) != resume::ReadResult::whole ||
        used != bytes.size()) {
        return std::nullopt;
    }
    return record;
}

Blob RandomBlob(std::size_t size, unsigned seed) {
    // Seeded, so each seed gives the same bytes on every run.
    std::mt19937 random(seed);
    Blob blob(size);
    for (auto& b : blob) b = static_cast<std::uint8_t>(random());
    return blob;
}

// For 20 seeds, a sends over three times the kept limit and b about a third of it, in random
// amounts, with random deliveries and a break at each step with chance 1 in 50; at most 20000
// steps.
TEST(StreamLedger, BothStreamsArriveWholeAcrossBreaksAtAnyPoint) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        End a, b;
        // seed * 977 moves where a's stream ends from one seed to the next.
        a.toSend = RandomBlob(3 * StreamLedger::kKeptLimit + seed * 977, seed);
        b.toSend = RandomBlob(StreamLedger::kKeptLimit / 3 + seed, seed + 100);
        for (int step = 0; step < 20000 && !(a.ledger.Finished() && b.ledger.Finished()); ++step) {
            a.SendSome(random() % 100000);
            b.SendSome(random() % 30000);
            b.Deliver(a, random() % 4);
            a.Deliver(b, random() % 4);
            if (random() % 50 == 0) {
                a.ResumeWith(b);  // a break: every record in flight is lost
            }
            // Whatever the order of sends, deliveries and breaks, neither end ever keeps more than
            // the limit.
            ASSERT_LE(a.ledger.Waiting(), StreamLedger::kKeptLimit);
            ASSERT_LE(b.ledger.Waiting(), StreamLedger::kKeptLimit);
        }
        EXPECT_TRUE(a.ledger.Finished() && b.ledger.Finished());
        EXPECT_EQ(b.arrived, a.toSend);
        EXPECT_EQ(a.arrived, b.toSend);
        // Once finished, a keeps nothing waiting for confirmation.
        EXPECT_EQ(a.ledger.Waiting(), 0u);
    }
}

TEST(StreamLedger, ASenderNobodyConfirmsStopsAtItsLimitAndGoesOnWhenConfirmed) {
    End a, b;
    a.toSend = RandomBlob(2 * StreamLedger::kKeptLimit, 7);
    // Asked for twice the limit at once, a hands over exactly kKeptLimit and sends no end, since
    // bytes remain.
    a.SendSome(a.toSend.size());
    EXPECT_EQ(a.handed, StreamLedger::kKeptLimit);
    EXPECT_EQ(a.ledger.Room(), 0u);
    // b takes every piece and confirms; a takes that confirmation, which frees all kept bytes.
    b.Deliver(a, a.wire.size());
    a.Deliver(b, b.wire.size());
    EXPECT_EQ(a.ledger.Waiting(), 0u) << "what was confirmed is no longer kept";
    EXPECT_EQ(a.ledger.Room(), StreamLedger::kKeptLimit);
}

TEST(StreamLedger, CountsThatDoNotBelongToTheConnectionAreRefused) {
    End a, b;
    a.toSend = RandomBlob(1000, 3);
    a.SendSome(600);
    EXPECT_FALSE(a.ledger.PeerResumesAt(601)) << "claims bytes never sent";
    b.Deliver(a, a.wire.size());
    // An empty blob filled by SendConfirmation, so b's confirmation goes as one piece for a's next
    // Deliver.
    b.wire.emplace_back();
    b.ledger.SendConfirmation(b.wire.back());
    a.Deliver(b, 1);
    EXPECT_FALSE(a.ledger.PeerResumesAt(599)) << "behind what it confirmed";
    EXPECT_TRUE(a.ledger.PeerResumesAt(600));

    Blob forged;
    // A confirmation of 10,000 when only 600 bytes were sent.
    resume::WriteConfirm(10'000, forged);
    seal::Bytes data;
    EXPECT_EQ(a.ledger.Take(*OneRecord(forged), data), LedgerFault::beyond_sent);
    forged.clear();
    // An Open record in mid-connection is refused as unexpected.
    resume::WriteOpen(forged);
    EXPECT_EQ(a.ledger.Take(*OneRecord(forged), data), LedgerFault::unexpected_record);
}

TEST(StreamLedger, NothingButConfirmationsAfterThePeersEnd) {
    StreamLedger ledger;
    seal::Bytes data;
    Blob record;
    resume::WriteEnd(0, record);
    // Take returns no fault for the end record.
    ASSERT_FALSE(ledger.Take(*OneRecord(record), data));
    EXPECT_EQ(ledger.Taken(), 1u) << "the end counts as one unit";
    record.clear();
    const Blob byte = {'x'};
    resume::WriteData(0, View(byte), record);
    // Any data after the peer's end is refused.
    EXPECT_EQ(ledger.Take(*OneRecord(record), data), LedgerFault::unexpected_record);
}

TEST(ResumeRecord, EachRecordReadsBackAndMalformedOnesAreNone) {
    resume::Token token;
    // A varying byte pattern, so a dropped or swapped byte would fail the comparison.
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 7);
    Blob out;
    // A count with eight different bytes, so an order mistake shows.
    resume::WriteResume(token, 0x0102030405060708ULL, out);
    auto record = OneRecord(out);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, RecordKind::resume);
    EXPECT_EQ(record->token, token);
    EXPECT_EQ(record->taken, 0x0102030405060708ULL);

    out.clear();
    resume::WriteRefused(resume::Refusal::bad_position, out);
    record = OneRecord(out);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refusal, resume::Refusal::bad_position);

    struct Case {
        std::string bytes;
        resume::ReadResult result;
    };
    // partial marks a prefix that more bytes could complete; malformed marks bytes no continuation
    // can fix, such as an unknown kind.
    const Case cases[] = {
        {"", resume::ReadResult::partial},
        {"Z", resume::ReadResult::malformed},                                       // unknown kind
        {std::string("D") + std::string(10, '\0'), resume::ReadResult::malformed},  // no bytes
        {"C1234567", resume::ReadResult::partial},              // a count one byte short
        {std::string("X\x03"), resume::ReadResult::malformed},  // an unknown refusal
        {std::string("D12345678\x00\x05abc"), resume::ReadResult::partial},
        {std::string("T") + std::string(31, 't'), resume::ReadResult::partial},
    };
    for (const Case& c : cases) {
        const Blob blob(c.bytes.begin(), c.bytes.end());
        Record ignored;
        std::size_t used = 0;
        EXPECT_EQ(resume::ReadRecord(View(blob), ignored, used), c.result) << c.bytes;
    }
}

}  // namespace
