// Refusals (and failed handshakes) counted rather than logged one by one once
// they come in numbers: a flood of them would bury the lines that matter (and
// journald's rate limit would then drop those). Pure logic: the caller passes
// the time in, so the rules can be tested without waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

#include "relay/relay_events.h"

// Events of one reason that had no line of their own.
template <typename Reason>
struct ReasonCount {
    Reason reason{};
    std::int64_t count = 0;
    std::chrono::seconds seconds{0};  // the time they came in

    bool operator==(const ReasonCount& other) const {
        return reason == other.reason && count == other.count && seconds == other.seconds;
    }
};

// Per reason, the first event logs its own line and opens an interval; the
// next ones within it are only counted, and the count is reported when the
// interval ends (nothing when there were none). A steady flood thus costs
// two lines per reason an interval.
template <typename Reason>
class ReasonSummary {
  public:
    using Clock = std::chrono::steady_clock;
    using Count = ReasonCount<Reason>;
    static constexpr std::chrono::seconds kInterval{10};

    explicit ReasonSummary(std::chrono::seconds interval = kInterval) : m_interval(interval) {}

    // Call Ended(at) first, so an ended interval's count is written before
    // this event's line. True when the event gets a line of its own.
    bool Add(Reason reason, Clock::time_point at);
    // The counts of the intervals that have ended by `at`, by reason.
    std::vector<Count> Ended(Clock::time_point at);
    // Every count, ended or not, the running ones over the time they ran
    // (at stop).
    std::vector<Count> All(Clock::time_point at);

  private:
    struct Interval {
        Clock::time_point start;
        std::int64_t counted = 0;
    };

    std::vector<Count> Take(Clock::time_point at, bool all);

    std::chrono::seconds m_interval;
    std::map<Reason, Interval> m_open;
};

using RefusalCount = ReasonCount<RefusalReason>;
using RefusalSummary = ReasonSummary<RefusalReason>;
// Connections that ended before they were clients (a failed handshake, a
// stranger pushed out, a key exchange past its rate).
using FailureCount = ReasonCount<CloseReason>;
using FailureSummary = ReasonSummary<CloseReason>;

extern template class ReasonSummary<RefusalReason>;
extern template class ReasonSummary<CloseReason>;
