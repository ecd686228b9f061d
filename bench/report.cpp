/*
 * Turns the per-peer results into Markdown: one row per peer in a result table, a list of the
 * commands run, and a table of goals. Each Metric bundles how to pick one figure from a
 * PeerResult, how to print it with its unit, and which direction is better. CheckRatio compares a
 * relay's median figure with the best figure among named peers, through RatioIn, Best and Find,
 * then repeats the same ratio round by round after ByRound regroups the per-peer rounds. Find
 * passes over skipped peers, so a goal that names only skipped or absent peers reads "not
 * measured". A figure that is missing prints as a dash.
 */
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>

namespace bench {
namespace {

// Rates are divided by 2^30, so 1073741824 bytes per second prints as "1.00".
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// snprintf truncates its output to 63 characters plus the terminator. Only short numeric formats
// are passed here, so nothing is cut.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// An unmeasured rate prints as the dash, not as zero.
std::string Rate(const std::optional<double>& bytes_per_second) {
    return bytes_per_second ? Format("%.2f", *bytes_per_second / kGiB) : "–";
}

// Returns the first entry with that name that was not skipped. A skipped entry counts as absent,
// so every goal that needs it becomes "not measured".
const PeerResult* Find(const std::vector<PeerResult>& results, const std::string& name) {
    for (const PeerResult& result : results) {
        if (result.name == name && !result.skipped) {
            return &result;
        }
    }
    return nullptr;
}

// One column of the table, as the goals compare it.
struct Metric {
    // Used only in the goals table's first cell. It is independent of the column headers that
    // WriteResultTable prints.
    const char* label;
    // Returns nullopt when the peer has no such figure. Best and RatioIn then leave that peer out.
    std::function<std::optional<double>(const PeerResult&)> pick;
    std::function<std::string(double)> show;  // value with its unit
    // Picks the comparison that Best and CheckRatio use: true means a smaller value wins and a
    // goal is met at or below the factor.
    bool lower_is_better;
};

std::string ShowRate(double bytes_per_second) {
    return Rate(bytes_per_second) + " GiB/s";
}
std::string ShowConnectRate(double rate) {
    return Format("%.0f", rate) + " conn/s";
}
std::string ShowMicros(double micros) {
    return Format("%.1f", micros) + " µs";
}
std::string ShowKiB(double kib) {
    return Format("%.2f", kib) + " KiB";
}

std::string Figure(const char* format, const std::optional<double>& value) {
    return value ? Format(format, *value) : "–";
}

const Metric kUpload{"1 conn up", [](const PeerResult& r) { return r.upload; }, ShowRate, false};
const Metric kDownload{"1 conn down", [](const PeerResult& r) { return r.download; }, ShowRate,
                       false};
// The label is fixed at "16 conns" whatever --connections was. The result table's header prints
// the real count.
const Metric kAggregate{"16 conns", [](const PeerResult& r) { return r.aggregate; }, ShowRate,
                        false};
const Metric kConnectRate{"conn/s", [](const PeerResult& r) { return r.connects_per_second; },
                          ShowConnectRate, false};
const Metric kPingMedian{"ping p50",
                         [](const PeerResult& r) {
                             // Only the median round trip is compared. p99 appears in the table
                             // but in no goal.
                             return r.ping ? std::optional<double>(r.ping->p50_us) : std::nullopt;
                         },
                         ShowMicros, true};
const Metric kIdleMemory{
    "idle KiB/conn", [](const PeerResult& r) { return r.idle_kib_per_connection; }, ShowKiB, true};

// The best value among the named peers that have one; names the winner.
std::optional<double> Best(const std::vector<PeerResult>& results,
                           const std::vector<std::string>& names, const Metric& metric,
                           std::string* winner) {
    // A strict comparison means a tie keeps the peer listed first as the winner. If no peer has a
    // value, winner is left untouched and nullopt is returned. Example, higher is better: socat
    // 1.2 and rinetd 1.5 give 1.5 with winner rinetd.
    std::optional<double> best;
    for (const std::string& name : names) {
        const PeerResult* peer = Find(results, name);
        const std::optional<double> value = peer ? metric.pick(*peer) : std::nullopt;
        if (value && (!best || (metric.lower_is_better ? *value < *best : *value > *best))) {
            best = value;
            *winner = name;
        }
    }
    return best;
}

std::string JoinNames(const std::vector<std::string>& names) {
    // Example: {"socat", "rinetd"} joins to "socat, rinetd".
    std::string list;
    for (const std::string& name : names) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return list;
}

// The relay's figure over the best of the peers', where both were measured.
struct Ratio {
    // The field value is mine over best, and mine and best keep both raw figures so the row can
    // show them with their units.
    double value = 0;
    double mine = 0;
    double best = 0;
    std::string winner;
};

std::optional<Ratio> RatioIn(const std::vector<PeerResult>& results, const std::string& relay,
                             const Metric& metric, const std::vector<std::string>& peers) {
    // Returns nullopt when the relay is absent or skipped, when no named peer has the figure, when
    // the relay lacks it, or when the best is zero or negative, which would make the quotient
    // meaningless. Example: mine 2.4 GiB/s against a best of 2.0 GiB/s gives 1.2.
    const PeerResult* mine = Find(results, relay);
    if (mine == nullptr) {
        return std::nullopt;
    }
    Ratio ratio;
    const std::optional<double> best = Best(results, peers, metric, &ratio.winner);
    const std::optional<double> value = metric.pick(*mine);
    if (!best || !value || *best <= 0) {
        return std::nullopt;
    }
    ratio.mine = *value;
    ratio.best = *best;
    ratio.value = *value / *best;
    return ratio;
}

// Each round's results, the relays in the same order as the rounds.
std::vector<std::vector<PeerResult>> ByRound(const std::vector<std::vector<PeerResult>>& rounds) {
    // Transposes rounds[peer][round] into byRound[round][peer]. A peer with fewer rounds, such as
    // one skipped after round 1, appears only in the early rounds. Example: A with three results
    // and B with one give {A0,B0}, {A1}, {A2}.
    std::vector<std::vector<PeerResult>> byRound;
    for (const std::vector<PeerResult>& relay : rounds) {
        for (std::size_t round = 0; round < relay.size(); ++round) {
            // Grows the outer vector as needed, because the first peer may have fewer rounds than
            // a later one.
            byRound.resize(std::max(byRound.size(), round + 1));
            byRound[round].push_back(relay[round]);
        }
    }
    return byRound;
}

// Goal: the relay's figure ≥ factor × the best peer's (≤ where lower is
// better), taken from the medians. Beside it the same ratio round by round:
// a machine whose speed drifts during a run moves both relays of a round
// alike, so the median of those ratios and how many rounds met the goal say
// what the medians may blur.
void CheckRatio(std::ostream& out, const std::vector<PeerResult>& results,
                const std::vector<std::vector<PeerResult>>& rounds, const std::string& relay,
                const Metric& metric, const std::vector<std::string>& peers, double factor) {
    // The factor prints with %g, so 0.95 shows as "0.95" and 3.0 as "3".
    out << "| " << relay << " " << metric.label << (metric.lower_is_better ? " ≤ " : " ≥ ")
        << Format("%g", factor) << " × " << (peers.size() > 1 ? "best of " : "") << JoinNames(peers)
        << " | ";
    const auto met = [&](double ratio) {
        // Both directions are inclusive: a ratio exactly equal to the factor meets the goal.
        return metric.lower_is_better ? ratio <= factor : ratio >= factor;
    };
    const std::optional<Ratio> ratio = RatioIn(results, relay, metric, peers);
    if (!ratio) {
        // The row keeps its four cells even when nothing was measured, so the Markdown table stays
        // aligned.
        out << " |  | not measured |\n";
        return;
    }
    out << Format("%.2f", ratio->value) << " × " << ratio->winner << " ("
        << metric.show(ratio->mine) << " vs " << metric.show(ratio->best) << ") | ";
    std::vector<double> perRound;
    // Each round is judged on its own: the relay and the winning peer come from the same round, so
    // the winner can differ from round to round.
    for (const std::vector<PeerResult>& round : ByRound(rounds)) {
        if (const std::optional<Ratio> inRound = RatioIn(round, relay, metric, peers)) {
            perRound.push_back(inRound->value);
        }
    }
    // With one usable round, the per-round cell is left empty because it would only repeat the
    // medians.
    if (perRound.size() > 1) {
        // Counted before sorting, though the order does not change the count.
        const auto roundsMet = std::count_if(perRound.begin(), perRound.end(), met);
        std::sort(perRound.begin(), perRound.end());
        const std::size_t half = perRound.size() / 2;
        // With an even count the two middle ratios are averaged. Example: 0.9, 1.3, 1.0, 1.1 sort
        // to 0.9, 1.0, 1.1, 1.3, giving a median of 1.05.
        const double median =
            perRound.size() % 2 == 1 ? perRound[half] : (perRound[half - 1] + perRound[half]) / 2;
        out << Format("%.2f", median) << " ×, met in " << roundsMet << " of " << perRound.size();
    }
    // The verdict rests on the ratio of the medians alone. The per-round figures are shown only
    // beside it.
    out << " | " << (met(ratio->value) ? "**met**" : "**not met**") << " |\n";
}

// Goal: at most 3 KiB per idle connection, and no more threads than before.
void CheckIdleHold(std::ostream& out, const std::vector<PeerResult>& results,
                   const std::string& relay) {
    // Both parts must hold: example, 2.5 KiB with threads going from 2 to 2 is met, while 2.5 KiB
    // with threads going from 2 to 3 is not.
    constexpr double kMostKiB = 3.0;
    const PeerResult* mine = Find(results, relay);
    out << "| " << relay << " idle KiB/conn ≤ " << Format("%g", kMostKiB)
        << ", threads do not grow | ";
    // All three figures must be present; any one missing makes the whole row "not measured".
    if (mine == nullptr || !mine->idle_kib_per_connection || !mine->idle_threads_before ||
        !mine->idle_threads_after) {
        out << " |  | not measured |\n";
        return;
    }
    const bool met = *mine->idle_kib_per_connection <= kMostKiB &&
                     *mine->idle_threads_after <= *mine->idle_threads_before;
    // The connection count falls back to 0 if it is missing, which keeps the line printable.
    out << ShowKiB(*mine->idle_kib_per_connection) << " over "
        << Format("%.0f", mine->idle_connections.value_or(0)) << " connections, threads "
        << Format("%.0f", *mine->idle_threads_before) << " → "
        << Format("%.0f", *mine->idle_threads_after) << " |  | "
        << (met ? "**met**" : "**not met**") << " |\n";
}

}  // namespace

// The header's eleven columns must match, in order, the cells that WriteResultRow prints.
void WriteResultTable(std::ostream& out, const std::vector<PeerResult>& results, int connections) {
    out << "| relay | 1 conn up GiB/s | 1 conn down GiB/s | " << connections
        << " conns GiB/s | ping p50 µs | ping p99 µs | conn/s | idle conns | idle KiB/conn"
           " | threads before → idle | note |\n"
        << "|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n";
    for (const PeerResult& result : results) {
        WriteResultRow(out, result);
    }
}

void WriteResultRow(std::ostream& out, const PeerResult& r) {
    // Every optional figure prints as a dash when it is absent. A skipped peer's note is prefixed
    // with "skipped: ", so only the note explains it.
    out << "| " << r.name << " | " << Rate(r.upload) << " | " << Rate(r.download) << " | "
        << Rate(r.aggregate) << " | " << (r.ping ? Format("%.1f", r.ping->p50_us) : "–") << " | "
        << (r.ping ? Format("%.1f", r.ping->p99_us) : "–") << " | "
        << Figure("%.0f", r.connects_per_second) << " | " << Figure("%.0f", r.idle_connections)
        << " | " << Figure("%.2f", r.idle_kib_per_connection) << " | "
        << Figure("%.0f", r.idle_threads_before) << " → " << Figure("%.0f", r.idle_threads_after)
        << " | " << (r.skipped ? "skipped: " : "") << r.note << " |\n";
}

void WriteCommands(std::ostream& out, const std::vector<PeerResult>& results) {
    for (const PeerResult& r : results) {
        // Commands are printed as written, with their {placeholders} unfilled, matching the key
        // that Report prints above.
        out << "- " << r.name << ": "
            << (r.command.empty() ? "no relay, straight to the target" : "`" + r.command + "`")
            << (r.far_command.empty() ? "" : " → `" + r.far_command + "`") << "\n";
    }
}

void WriteGoals(std::ostream& out, const std::vector<PeerResult>& results,
                const std::vector<std::vector<PeerResult>>& rounds) {
    // These names, and the relay names below, must match the peer names exactly. A goal whose
    // peers are all missing or skipped reads "not measured".
    const std::vector<std::string> peers = {"socat-b2048", "socat", "rinetd", "haproxy"};
    const std::string events = "vorlane-events";
    out << "| goal | measured (medians) | round by round | result |\n|---|---|---|---|\n";
    // A connection costs the event engine no more than the least a relay can do.
    CheckRatio(out, results, rounds, events, kConnectRate, {"epoll-floor"}, 0.95);
    CheckRatio(out, results, rounds, events, kConnectRate, {"rinetd"}, 1.0);
    for (const Metric* metric : {&kUpload, &kDownload}) {
        // Bulk transfer through the relay is held to at least 55% of a direct connection to the
        // target.
        CheckRatio(out, results, rounds, events, *metric, {"direct"}, 0.55);
    }
    for (const Metric* metric : {&kUpload, &kDownload}) {
        // Byte mapping is compared with plain relays that do no mapping, and must still beat the
        // best of them by 30%.
        CheckRatio(out, results, rounds, "vorlane-events-map", *metric, peers, 1.3);
    }
    CheckRatio(out, results, rounds, events, kAggregate, peers, 1.2);
    CheckRatio(out, results, rounds, events, kPingMedian, peers, 1.0);
    // Lower is better here, so the relay must use no more memory per idle connection than the best
    // peer.
    CheckRatio(out, results, rounds, events, kIdleMemory, peers, 1.0);
    CheckIdleHold(out, results, events);
    // The sealed pair against the tools people pick for a pre-shared-key pipe.
    const std::string sealed = "vorlane-pair-sealed";
    for (const Metric* metric : {&kUpload, &kDownload}) {
        CheckRatio(out, results, rounds, sealed, *metric, {"spiped"}, 3.0);
        CheckRatio(out, results, rounds, sealed, *metric, {"ssh-chacha20"}, 1.5);
    }
    CheckRatio(out, results, rounds, sealed, kConnectRate, {"spiped"}, 3.0);
    CheckRatio(out, results, rounds, sealed, kPingMedian, {"spiped"}, 1.0);
}

}  // namespace bench
