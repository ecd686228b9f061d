// The hint of a failed listen follows the system's error: a port in use and
// a port this user may not bind say different things, and other steps none.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "server/logging/listen_failure_text.h"

namespace {

struct HintCase {
    const char* name;
    ListenStep step;
    int error;
    std::string says;  // part of the hint; empty: no hint
};

void PrintTo(const HintCase& c, std::ostream* out) {
    *out << c.name;
}

class ListenFailureHintTest : public testing::TestWithParam<HintCase> {};

TEST_P(ListenFailureHintTest, SaysWhatTheErrorMeans) {
    const HintCase& c = GetParam();
    const std::string hint =
        ListenFailureHint(c.step, std::error_code(c.error, std::system_category()), 80);
    if (c.says.empty()) {
        EXPECT_EQ(hint, "");
    } else {
        EXPECT_NE(hint.find(c.says), std::string::npos) << hint;
    }
}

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

}  // namespace
