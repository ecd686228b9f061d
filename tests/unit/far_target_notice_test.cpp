// The far relay's word that its target failed: read back as it was said,
// never trusted further than a log line can bear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "relay/far_target_notice.h"
#include "seal/end_reason.h"

namespace {

std::optional<FarTargetFailure> Decoded(const std::vector<std::uint8_t>& bytes) {
    return DecodeFarTargetNotice({bytes.data(), bytes.size()});
}

TEST(FarTargetNotice, EachTargetFailureReadsBackAsItWasSaid) {
    for (const CloseReason reason :
         {CloseReason::LookupFailed, CloseReason::ConnectFailed, CloseReason::ConnectTimeout}) {
        SCOPED_TRACE(CloseReasonName(reason));
        ASSERT_TRUE(IsTargetFailure(reason));
        const auto notice = Decoded(EncodeFarTargetNotice(reason, "Connection refused"));
        ASSERT_TRUE(notice.has_value());
        EXPECT_EQ(notice->reason, reason);
        EXPECT_EQ(notice->error, "Connection refused");
    }
    EXPECT_FALSE(IsTargetFailure(CloseReason::Reset));
    EXPECT_FALSE(IsTargetFailure(CloseReason::FarTargetFailed));
}

// The text fits in an end reason, cut at a whole character.
TEST(FarTargetNotice, ALongTextIsCutAtAWholeCharacter) {
    std::string text(kMaxFarErrorText - 1, 'a');
    text += "\xC3\xA9\xC3\xA9";  // two 2-byte characters across the limit
    const auto bytes = EncodeFarTargetNotice(CloseReason::ConnectFailed, text);
    EXPECT_LE(bytes.size(), seal::kMaxEndReasonSize);
    const auto notice = Decoded(bytes);
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->error, std::string(kMaxFarErrorText - 1, 'a'));
}

TEST(FarTargetNotice, WhatIsNotANoticeIsRefusedAndControlCharactersAreMasked) {
    const std::vector<std::vector<std::uint8_t>> notNotices = {
        {},
        {1},
        {2, 2, 'x'},                                         // another kind of reason
        {1, 9, 'x'},                                         // a failure this release does not know
        std::vector<std::uint8_t>(kMaxFarErrorText + 3, 1),  // too long
    };
    for (const auto& bytes : notNotices) {
        EXPECT_FALSE(Decoded(bytes).has_value()) << bytes.size() << " bytes";
    }
    const auto notice = Decoded({1, 2, 'a', '\n', 'b', 0x1B, '"'});
    ASSERT_TRUE(notice.has_value());
    EXPECT_EQ(notice->error, "a?b?\"");
}

}  // namespace
