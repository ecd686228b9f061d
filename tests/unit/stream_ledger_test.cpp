// A connection's two streams over a link that breaks: whatever a break
// swallows, the counts of the two ends say what to send again, and each
// program gets its peer's stream whole, in order and once.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "relay/resume/resume_record.h"
#include "relay/resume/stream_ledger.h"

namespace {

using resume::LedgerFault;
using resume::ReadRecord;
using resume::Record;
using resume::RecordKind;
using resume::StreamLedger;
using Blob = std::vector<std::uint8_t>;

seal::Bytes View(const Blob& blob) {
    return {blob.data(), blob.size()};
}

// One end: its ledger, the stream its program sends and what arrived from
// the far end's program.
struct End {
    StreamLedger ledger;
    Blob toSend;
    std::size_t handed = 0;  // of toSend, given to the ledger
    Blob arrived;
    std::vector<Blob> wire;  // records on their way to the far end

    void SendSome(std::size_t most) {
        const std::size_t size = std::min({most, ledger.Room(), toSend.size() - handed});
        if (size > 0) {
            ledger.SendData({toSend.data() + handed, size},
                            [&](seal::Bytes r) { wire.emplace_back(r.data, r.data + r.size); });
            handed += size;
        }
        if (handed == toSend.size() && !ledger.Ended()) {
            wire.emplace_back();
            ledger.SendEnd(wire.back());
        }
    }

    void Deliver(End& from, std::size_t count) {
        for (std::size_t i = 0; i < count && !from.wire.empty(); ++i) {
            const auto record = ReadRecord(View(from.wire.front()));
            ASSERT_TRUE(record);
            seal::Bytes data;
            ASSERT_FALSE(ledger.Take(*record, data));
            arrived.insert(arrived.end(), data.data, data.data + data.size);
            from.wire.erase(from.wire.begin());
        }
        if (ledger.OwesConfirmation() || ledger.PeerEnded()) {
            wire.emplace_back();
            ledger.SendConfirmation(wire.back());
        }
    }

    // A new link: what was on the old one is gone, and each end hears the
    // other's count.
    void ResumeWith(End& other) {
        wire.clear();
        other.wire.clear();
        ASSERT_TRUE(ledger.PeerResumesAt(other.ledger.Taken()));
        ASSERT_TRUE(other.ledger.PeerResumesAt(ledger.Taken()));
        const std::uint64_t mine = ledger.Taken();
        ledger.Resend(other.ledger.Taken(),
                      [&](seal::Bytes r) { wire.emplace_back(r.data, r.data + r.size); });
        other.ledger.Resend(
            mine, [&](seal::Bytes r) { other.wire.emplace_back(r.data, r.data + r.size); });
    }
};

Blob RandomBlob(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Blob blob(size);
    for (auto& b : blob) b = static_cast<std::uint8_t>(random());
    return blob;
}

TEST(StreamLedger, BothStreamsArriveWholeAcrossBreaksAtAnyPoint) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        End a, b;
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
            ASSERT_LE(a.ledger.Waiting(), StreamLedger::kKeptLimit);
            ASSERT_LE(b.ledger.Waiting(), StreamLedger::kKeptLimit);
        }
        EXPECT_TRUE(a.ledger.Finished() && b.ledger.Finished());
        EXPECT_EQ(b.arrived, a.toSend);
        EXPECT_EQ(a.arrived, b.toSend);
        EXPECT_EQ(a.ledger.Waiting(), 0u);
    }
}

TEST(StreamLedger, ASenderNobodyConfirmsStopsAtItsLimitAndGoesOnWhenConfirmed) {
    End a, b;
    a.toSend = RandomBlob(2 * StreamLedger::kKeptLimit, 7);
    a.SendSome(a.toSend.size());
    EXPECT_EQ(a.handed, StreamLedger::kKeptLimit);
    EXPECT_EQ(a.ledger.Room(), 0u);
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
    b.wire.emplace_back();
    b.ledger.SendConfirmation(b.wire.back());
    a.Deliver(b, 1);
    EXPECT_FALSE(a.ledger.PeerResumesAt(599)) << "behind what it confirmed";
    EXPECT_TRUE(a.ledger.PeerResumesAt(600));

    Blob forged;
    resume::WriteConfirm(10'000, forged);
    seal::Bytes data;
    EXPECT_EQ(a.ledger.Take(*ReadRecord(View(forged)), data), LedgerFault::beyond_sent);
    forged.clear();
    resume::WriteOpen(forged);
    EXPECT_EQ(a.ledger.Take(*ReadRecord(View(forged)), data), LedgerFault::unexpected_record);
}

TEST(StreamLedger, NothingButConfirmationsAfterThePeersEnd) {
    StreamLedger ledger;
    seal::Bytes data;
    Blob record;
    resume::WriteEnd(0, record);
    ASSERT_FALSE(ledger.Take(*ReadRecord(View(record)), data));
    EXPECT_EQ(ledger.Taken(), 1u) << "the end counts as one unit";
    record.clear();
    const Blob byte = {'x'};
    resume::WriteData(0, View(byte), record);
    EXPECT_EQ(ledger.Take(*ReadRecord(View(record)), data), LedgerFault::unexpected_record);
}

TEST(ResumeRecord, EachRecordReadsBackAndMalformedOnesAreNone) {
    resume::Token token;
    for (std::size_t i = 0; i < token.size(); ++i) token[i] = static_cast<std::uint8_t>(i * 7);
    Blob out;
    resume::WriteResume(token, 0x0102030405060708ULL, out);
    auto record = ReadRecord(View(out));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->kind, RecordKind::resume);
    EXPECT_EQ(record->token, token);
    EXPECT_EQ(record->taken, 0x0102030405060708ULL);

    out.clear();
    resume::WriteRefused(resume::Refusal::bad_position, out);
    record = ReadRecord(View(out));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->refusal, resume::Refusal::bad_position);

    const std::vector<std::string> malformed = {
        "",                                       // empty
        "Z",                                      // unknown kind
        "Ox",                                     // open with a body
        std::string("D") + std::string(8, '\0'),  // data without bytes
        "C1234567",                               // a count one byte short
        "E123456789",                             // one byte long
        std::string("X\x03"),                     // an unknown refusal
        std::string("T") + std::string(31, 't'),
        std::string("R") + std::string(39, 'r'),
    };
    for (const std::string& bytes : malformed) {
        const Blob blob(bytes.begin(), bytes.end());
        EXPECT_FALSE(ReadRecord(View(blob))) << bytes;
    }
}

}  // namespace
