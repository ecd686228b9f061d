// The rules a pump applies to its chunks on either engine: what passes on,
// and what the end of the source's stream, the peer's end reason or a
// failing chunk make of the connection, while the link opens and after.
// The engine tests meet these through real relays; a far relay that ends
// with a reason this release does not know, or says so at the wrong time,
// only here.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "relay/chunk_pass.h"
#include "relay/far_target_notice.h"

namespace {

using Blob = std::vector<std::uint8_t>;

// Views the blob without copying it; the view is valid only while the blob lives and is not
// resized.
seal::Bytes View(const Blob& blob) {
    return {blob.data(), blob.size()};
}

Blob BlobOf(const std::string& text) {
    return {text.begin(), text.end()};
}

std::string TextOf(const ChunkPass::Passed& passed) {
    return {passed.data, passed.data + passed.length};
}

// Feeds `wire` through the pass as one chunk, which it may change in place.
std::optional<CloseReason> PassAll(ChunkPass& pass, Blob& wire, ChunkPass::Passed& passed) {
    // The size is narrowed to int, the length type Pass takes.
    return pass.Pass(reinterpret_cast<char*>(wire.data()), static_cast<int>(wire.size()), passed);
}

// Two ends of one link whose handshake is done, cut in halves as the pumps
// use them.
struct OpenPair {
    seal::LinkHalves initiator;
    seal::LinkHalves responder;
};

// Runs the handshake in three messages: the initiator's first, the responder's reply, and the
// initiator's last. Each Receive is expected to report no error before both sealers are split into
// halves.
OpenPair OpenLinkPair() {
    const seal::LinkKey key = seal::GenerateLinkKey();
    seal::LinkSealer initiator(seal::Role::initiator, key);
    seal::LinkSealer responder(seal::Role::responder, key);
    Blob plain;
    EXPECT_FALSE(responder.Receive(View(initiator.TakeOutput()), plain));
    EXPECT_FALSE(initiator.Receive(View(responder.TakeOutput()), plain));
    EXPECT_FALSE(responder.Receive(View(initiator.TakeOutput()), plain));
    return {seal::SplitOpenLink(std::move(initiator)), seal::SplitOpenLink(std::move(responder))};
}

// Only sealedSide is set; every other field keeps its default.
RelayRun RunSealing(SealedSide side) {
    RelayRun run;
    run.sealedSide = side;
    return run;
}

// In each case the responder's sealing half writes one chunk that ends the far stream. The
// initiator-side pass, for a run that seals its target side, reads it, and SourceEnded then shows
// what the end means. plainLength equals length because the bytes it puts out are plain.
TEST(ChunkPass, FromTheLinkOnlyTheMarkerEndsInOrderAndOnlyAKnownReasonNamesTheFarTarget) {
    struct Case {
        const char* name;
        std::function<Blob(seal::SealingHalf&)> farSends;  // and then its stream ends
        std::optional<CloseReason> chunkFails;
        std::string passes;
        bool gaveReason;
        std::optional<CloseReason> farTarget;
        std::optional<CloseReason> endCloses;  // none: the end goes on as a half-close
    };
    // The EXPECT_FALSE means sealing reports no error.
    const auto sealed = [](seal::SealingHalf& half, const std::string& text) {
        Blob wire;
        EXPECT_FALSE(half.Seal(View(BlobOf(text)), wire));
        return wire;
    };
    const auto endedWith = [](seal::SealingHalf& half, const Blob& reason) {
        Blob wire;
        EXPECT_FALSE(half.SealEndWithReason(View(reason), wire));
        return wire;
    };
    const std::vector<Case> cases = {
        {"bytes, then the marker",
         [&](seal::SealingHalf& h) {
             Blob wire = sealed(h, "reply");
             EXPECT_FALSE(h.SealEnd(wire));
             return wire;
         },
         std::nullopt, "reply", false, std::nullopt, std::nullopt},
        {"bytes, then an end without the marker",
         [&](seal::SealingHalf& h) { return sealed(h, "reply"); }, std::nullopt, "reply", false,
         std::nullopt, CloseReason::BadMessage},
        {"a message cut by the end",
         [&](seal::SealingHalf& h) {
             Blob wire = sealed(h, "reply");
             wire.resize(wire.size() - 3);
             return wire;
         },
         std::nullopt, "", false, std::nullopt, CloseReason::BadMessage},
        {"an altered message",
         [&](seal::SealingHalf& h) {
             Blob wire = sealed(h, "reply");
             wire[wire.size() / 2] ^= 0x10;
             return wire;
         },
         CloseReason::BadMessage, "", false, std::nullopt, CloseReason::BadMessage},
        {"the far target failed",
         [&](seal::SealingHalf& h) {
             return endedWith(h, EncodeFarTargetNotice(CloseReason::ConnectFailed, "refused"));
         },
         std::nullopt, "", true, CloseReason::ConnectFailed, std::nullopt},
        {"a reason this release does not know",
         [&](seal::SealingHalf& h) {
             // Reason bytes that did not come from EncodeFarTargetNotice. The peer counts as
             // having given a reason, yet FarTarget stays empty.
             return endedWith(h, Blob{2, 2, 'x'});
         },
         std::nullopt, "", true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a new link, so one case's messages or end cannot carry over into the
        // next.
        OpenPair link = OpenLinkPair();
        ChunkPass pass = ChunkPassFor(RunSealing(SealedSide::Target), false, &link.initiator);
        ChunkPass::Passed passed;
        Blob wire = c.farSends(link.responder.sealing);
        EXPECT_EQ(PassAll(pass, wire, passed), c.chunkFails);
        EXPECT_EQ(TextOf(passed), c.passes);
        EXPECT_EQ(passed.plainLength, passed.length);
        EXPECT_EQ(pass.PeerGaveReason(), c.gaveReason);
        const auto farTarget = pass.FarTarget();
        EXPECT_EQ(farTarget ? std::optional(farTarget->reason) : std::nullopt, c.farTarget);
        // nullopt means the end goes on as a half-close; a reason means the connection closes for
        // that reason.
        EXPECT_EQ(pass.SourceEnded(passed), c.endCloses);
        EXPECT_EQ(passed.length, 0) << "nothing goes toward the plain side at its end";
        // After the end of the stream, a cut reads as Reset in every case here.
        EXPECT_EQ(pass.CutReason(), CloseReason::Reset);
    }
}

// The pass seals plain bytes toward the link, and SourceEnded adds the end marker. The initiator's
// opening half, given both outputs together, gets the text back and sees an orderly end.
TEST(ChunkPass, TowardTheLinkTheEndIsAMarkerAndOnlyASealedClientHearsItsTargetFailed) {
    OpenPair link = OpenLinkPair();
    ChunkPass pass = ChunkPassFor(RunSealing(SealedSide::Client), false, &link.responder);
    Blob chunk = BlobOf("greeting");
    ChunkPass::Passed passed;
    ASSERT_FALSE(PassAll(pass, chunk, passed));
    EXPECT_EQ(passed.plainLength, 8) << "counted as the plain bytes it carries";
    // Copied before SourceEnded, which refills passed with the marker.
    Blob wire(passed.data, passed.data + passed.length);
    ASSERT_FALSE(pass.SourceEnded(passed));
    wire.insert(wire.end(), passed.data, passed.data + passed.length);
    Blob plain;
    ASSERT_FALSE(link.initiator.opening.Receive(View(wire), plain));
    EXPECT_EQ(plain, BlobOf("greeting"));
    EXPECT_TRUE(link.initiator.opening.EndedInOrder());

    // The last words: for a target failure of a run that seals its clients.
    const std::error_code refused = std::make_error_code(std::errc::connection_refused);
    OpenPair other = OpenLinkPair();
    // No words for a run that seals its target side, and none for Reset even when clients are
    // sealed. Only the client-sealed ConnectTimeout below yields words, even with no error code.
    EXPECT_FALSE(TargetFailureWords(RunSealing(SealedSide::Target), other.responder.sealing,
                                    CloseReason::ConnectFailed, refused));
    EXPECT_FALSE(TargetFailureWords(RunSealing(SealedSide::Client), other.responder.sealing,
                                    CloseReason::Reset, refused));
    auto words = TargetFailureWords(RunSealing(SealedSide::Client), other.responder.sealing,
                                    CloseReason::ConnectTimeout, {});
    ASSERT_TRUE(words);
    // A pass at the link's other end reads the words, and FarTarget gives back their reason.
    ChunkPass near = ChunkPassFor(RunSealing(SealedSide::Target), false, &other.initiator);
    ASSERT_FALSE(PassAll(near, *words, passed));
    ASSERT_TRUE(near.FarTarget());
    EXPECT_EQ(near.FarTarget()->reason, CloseReason::ConnectTimeout);
    EXPECT_FALSE(near.SourceEnded(passed)) << "the word comes after the marker";
}

// The responder's side of a handshake, as a sealed Server-mode relay reads
// its client: what the initiator sends, and then its end of stream.
TEST(ChunkPass, WhileTheLinkOpensOnlyAnInitiatorGoneBeforeItsFirstMessageEndsInOrder) {
    struct Case {
        const char* name;
        std::function<Blob(seal::LinkSealer& initiator, seal::LinkSealer& responder)> sends;
        std::optional<CloseReason> chunkFails;
        std::string passes;
        CloseReason endCloses;
        CloseReason cut;  // what a failed receive makes of it then
    };
    // The responder's reply reaches the initiator, whose next output follows.
    const auto opening = [](seal::LinkSealer& initiator, seal::LinkSealer& responder) {
        Blob plain;
        EXPECT_FALSE(initiator.Receive(View(responder.TakeOutput()), plain));
        return initiator.TakeOutput();
    };
    const std::vector<Case> cases = {
        {"half a first message",
         [](seal::LinkSealer& i, seal::LinkSealer&) {
             Blob first = i.TakeOutput();
             // Half of the first message, so the handshake cannot complete from it.
             first.resize(first.size() / 2);
             return first;
         },
         std::nullopt, "", CloseReason::HandshakeFailed, CloseReason::HandshakeFailed},
        {"another key's first message",
         [](seal::LinkSealer&, seal::LinkSealer&) {
             // Another key's first message: here Pass fails outright instead of waiting for more
             // bytes.
             seal::LinkSealer stranger(seal::Role::initiator, seal::GenerateLinkKey());
             return stranger.TakeOutput();
         },
         CloseReason::HandshakeFailed, "", CloseReason::HandshakeFailed,
         CloseReason::HandshakeFailed},
        {"answered, then gone",
         [](seal::LinkSealer& i, seal::LinkSealer& r) {
             Blob plain;
             EXPECT_FALSE(r.Receive(View(i.TakeOutput()), plain));
             // An empty wire: the stream ends after the responder has answered and before the
             // initiator's next message.
             return Blob();
         },
         std::nullopt, "", CloseReason::ClientClosed, CloseReason::HandshakeFailed},
        {"the link opened with early bytes",
         [&](seal::LinkSealer& i, seal::LinkSealer& r) {
             Blob plain;
             EXPECT_FALSE(r.Receive(View(i.TakeOutput()), plain));
             Blob wire = opening(i, r);
             // Sealed into the initiator's own output and appended after the handshake's last
             // message, so both arrive in one chunk.
             EXPECT_FALSE(i.Seal(View(BlobOf("early"))));
             const Blob early = i.TakeOutput();
             wire.insert(wire.end(), early.begin(), early.end());
             return wire;
         },
         std::nullopt, "early", CloseReason::BadMessage, CloseReason::Reset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const seal::LinkKey key = seal::GenerateLinkKey();
        seal::LinkSealer initiator(seal::Role::initiator, key);
        seal::LinkSealer responder(seal::Role::responder, key);
        // Built on a raw LinkSealer whose handshake has not run, as a relay reading its client is.
        ChunkPass pass(responder);
        Blob wire = c.sends(initiator, responder);
        ChunkPass::Passed passed;
        // An empty wire is not passed at all; that case tests only the end that follows the
        // answer.
        if (!wire.empty()) {
            EXPECT_EQ(PassAll(pass, wire, passed), c.chunkFails);
            EXPECT_EQ(TextOf(passed), c.passes);
        }
        // CutReason is checked before SourceEnded: it is the reason a failed receive would give at
        // that point.
        EXPECT_EQ(pass.CutReason(), c.cut);
        EXPECT_EQ(pass.SourceEnded(passed), c.endCloses);
    }
}

}  // namespace
