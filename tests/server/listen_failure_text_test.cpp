// The hint of a failed listen follows the system's error: a port in use and
// a port this user may not bind say different things, and other steps none.
// A refused start is worded for a relay that has no window.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "server/logging/listen_failure_text.h"

namespace {

// One parametrized case: a listen step and an errno value go to ListenFailureHint, and says is a
// piece of text the hint must contain; an empty says means the hint must be exactly "".
struct HintCase {
    const char* name;
    ListenStep step;
    int error;
    std::string says;  // part of the hint; empty: no hint
};

// gtest picks up this overload to print a parameter in failure messages, so a failing case shows
// by its name instead of a byte dump of the struct.
void PrintTo(const HintCase& c, std::ostream* out) {
    *out << c.name;
}

class ListenFailureHintTest : public testing::TestWithParam<HintCase> {};

TEST_P(ListenFailureHintTest, SaysWhatTheErrorMeans) {
    const HintCase& c = GetParam();
    // Port 80 is passed so that hints naming "port 80" can match; the number is wrapped in
    // system_category, so it is read as an errno value.
    const std::string hint =
        ListenFailureHint(c.step, std::error_code(c.error, std::system_category()), 80);
    if (c.says.empty()) {
        EXPECT_EQ(hint, "");
    } else {
        EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    }
}

// The last argument names each generated test after its case's name, so the five names must stay
// unique and be valid gtest name characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListenFailureHintTest,
    testing::Values(HintCase{"InUse", ListenStep::Bind, EADDRINUSE,
                             "another program listens on port 80"},
                    HintCase{"NoRight", ListenStep::Bind, EACCES,
                             "port 80 may not be bound by this user: a port below 1024 needs root"},
                    HintCase{"NotLocal", ListenStep::Bind, EADDRNOTAVAIL, "not one of this host's"},
                    HintCase{"OtherBindError", ListenStep::Bind, EINVAL, ""},
                    HintCase{"ListenStep", ListenStep::Listen, EADDRINUSE, ""}),
    [](const testing::TestParamInfo<HintCase>& info) { return info.param.name; });

TEST(ListenFailureTextTest, FallsBackToWhatFailedWhenTheHintHasNothing) {
    const std::error_code inUse(EADDRINUSE, std::system_category());
    // Bind with EADDRINUSE has a hint, and the full text uses it; Thread with an empty error code,
    // and Listen with EADDRINUSE (which gets no hint, as in the ListenStep case above), fall back
    // to fixed texts.
    EXPECT_NE(ListenFailureText(ListenStep::Bind, inUse, 80).find("another program listens"),
              std::string::npos);
    EXPECT_EQ(ListenFailureText(ListenStep::Thread, {}, 80), "Create thread failed!");
    EXPECT_EQ(ListenFailureText(ListenStep::Listen, inUse, 80),
              "Listen failed, Maybe the local port you specified is taken, please try another "
              "port!");
}

TEST(RefusedStartTextTest, NamesNeitherTheWindowNorItsSettingsFile) {
    struct Case {
        StartRefusal reason;
        std::string says;
    };
    const Case cases[] = {
        {StartRefusal::NoTarget, "Please input target IP or domain first!"},
        {StartRefusal::BadTargetPort, "Please input a target port from 1 to 65535!"},
        {StartRefusal::BadLocalPort, "Please input a local port from 0 to 65535!"},
        {StartRefusal::BadLinkKey, "vorlane-relay --generate-key"},
        {StartRefusal::KeyWithoutMode, "--encode"},
        {StartRefusal::NoSealLibrary, "libgcrypt is too old"},
    };
    for (const Case& c : cases) {
        // The same detail string goes with every reason, but only NoSealLibrary expects it in its
        // text; every text is also checked for "Setting.ini" and "Encrypt".
        const std::string text = RefusedStartText({c.reason, "libgcrypt is too old"});
        SCOPED_TRACE(text);
        EXPECT_NE(text.find(c.says), std::string::npos);
        EXPECT_EQ(text.find("Setting.ini"), std::string::npos);
        EXPECT_EQ(text.find("Encrypt"), std::string::npos);
    }
}

}  // namespace
