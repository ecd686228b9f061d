// Refusals in numbers as one count per reason and interval, the time passed in.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

#include "server/logging/refusal_summary.h"

// Shown in a failure as the log line would word it.
void PrintTo(const RefusalCount& count, std::ostream* out) {
    *out << RefusalReasonName(count.reason) << " count=" << count.count
         << " seconds=" << count.seconds.count();
}

namespace {

// Short names for the two reasons, so each step of a case fits on one line.
constexpr auto kLimit = RefusalReason::LimitReached;
constexpr auto kDenied = RefusalReason::NotAllowed;

enum class Act {
    Refuse,  // Ended, then Add, as the log does for each refusal
    Tick,    // Ended alone, as the service's tick does
    Stop,    // All
};

// One call made atMs milliseconds after the test's start, with what it must return. ownLine is
// checked against Add only for Refuse steps. counts is checked against whatever Ended or All
// returned.
struct Step {
    int atMs;
    Act act;
    RefusalReason reason;
    bool ownLine;  // of a Refuse
    // Expected in order, and empty when nothing is due. It is compared with ==, and the PrintTo
    // above shows a mismatch in the log's wording.
    std::vector<RefusalCount> counts;
};

struct SummaryCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const SummaryCase& c, std::ostream* out) {
    *out << c.name;
}

// Builds an expected entry. Here seconds is the span the count covers, for example 10 for a whole
// interval in these cases.
RefusalCount Count(RefusalReason reason, std::int64_t count, int seconds) {
    return {reason, count, std::chrono::seconds(seconds)};
}

class RefusalSummaryTest : public testing::TestWithParam<SummaryCase> {};

// Replays one case against a single summary, so state carries from step to step. Each reason's
// interval opens with its first refusal, which Add reports as its own line. Later refusals of that
// reason are counted until Ended or All hands the count back.
TEST_P(RefusalSummaryTest, FirstOfAnIntervalHasItsLineTheRestACount) {
    RefusalSummary summary;
    // Steps are offsets from this fixed point, an hour past the clock's epoch, so no real clock is
    // read.
    const RefusalSummary::Clock::time_point start{std::chrono::hours(1)};
    for (const Step& step : GetParam().steps) {
        const auto at = start + std::chrono::milliseconds(step.atMs);
        std::vector<RefusalCount> counts;
        if (step.act == Act::Refuse) {
            // Ended must run before Add. At 10200 ms in RefusalAfterTheEndReportsTheOldCountFirst,
            // the count of the interval begun at 0 ms (one refusal over 10 s) comes out first.
            // Only then does Add open a new interval with its own line.
            counts = summary.Ended(at);
            EXPECT_EQ(summary.Add(step.reason, at), step.ownLine) << "at " << step.atMs;
        } else {
            // Tick and Stop ignore the step's reason. In the Stop case the count begun at 0 ms is
            // reported at 3200 ms as 4 seconds, and one begun and stopped at 3300 ms as 1. The
            // limit reason reports nothing, since its one refusal had its own line.
            counts = step.act == Act::Tick ? summary.Ended(at) : summary.All(at);
        }
        EXPECT_EQ(counts, step.counts) << "at " << step.atMs;
    }
}

// In the first case, refusals at 0, 1000 and 9999 ms give one line and a count of 2. That count is
// due only from 10000 ms: the tick at 9999 ms yields nothing. A lone refusal's interval ends with
// no count at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusalSummaryTest,
    testing::Values(SummaryCase{"CountedUntilTheIntervalEnds",
                                {{0, Act::Refuse, kDenied, true, {}},
                                 {1000, Act::Refuse, kDenied, false, {}},
                                 {9999, Act::Refuse, kDenied, false, {}},
                                 {9999, Act::Tick, kDenied, false, {}},
                                 {10000, Act::Tick, kDenied, false, {Count(kDenied, 2, 10)}},
                                 {11000, Act::Tick, kDenied, false, {}},
                                 {12000, Act::Refuse, kDenied, true, {}}}},
                    SummaryCase{"ReasonsCountApart",
                                {{0, Act::Refuse, kDenied, true, {}},
                                 {100, Act::Refuse, kLimit, true, {}},
                                 {200, Act::Refuse, kLimit, false, {}},
                                 {300, Act::Refuse, kDenied, false, {}},
                                 {400, Act::Refuse, kLimit, false, {}},
                                 {10000, Act::Tick, kDenied, false, {Count(kDenied, 1, 10)}},
                                 {10100, Act::Tick, kDenied, false, {Count(kLimit, 2, 10)}}}},
                    SummaryCase{"LoneRefusalHasNoCount",
                                {{0, Act::Refuse, kLimit, true, {}},
                                 {10000, Act::Tick, kLimit, false, {}},
                                 {10500, Act::Refuse, kLimit, true, {}}}},
                    // Before the tick came: the old count first, then the new line.
                    SummaryCase{"RefusalAfterTheEndReportsTheOldCountFirst",
                                {{0, Act::Refuse, kDenied, true, {}},
                                 {5000, Act::Refuse, kDenied, false, {}},
                                 {10200, Act::Refuse, kDenied, true, {Count(kDenied, 1, 10)}},
                                 {10300, Act::Refuse, kDenied, false, {}}}},
                    SummaryCase{"StopReportsTheRunningCountsOverTheSecondsTheyRan",
                                {{0, Act::Refuse, kDenied, true, {}},
                                 {1000, Act::Refuse, kLimit, true, {}},
                                 {1000, Act::Refuse, kDenied, false, {}},
                                 {3200, Act::Stop, kDenied, false, {Count(kDenied, 1, 4)}},
                                 {3300, Act::Refuse, kDenied, true, {}},
                                 {3300, Act::Refuse, kDenied, false, {}},
                                 {3300, Act::Stop, kDenied, false, {Count(kDenied, 1, 1)}}}}),
    [](const testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

}  // namespace
