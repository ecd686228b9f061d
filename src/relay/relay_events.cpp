/*
 * Turns close and refusal reasons into names through the header's tables, and listen steps into
 * names through a switch.
 */
#include "relay/relay_events.h"

namespace {

template <typename Reason, std::size_t Count>
constexpr bool InEnumOrder(const std::array<NamedReason<Reason>, Count>& names) {
    for (std::size_t i = 0; i < Count; ++i) {
        if (ReasonIndex(names[i].reason) != i) {
            return false;
        }
    }
    return true;
}
static_assert(InEnumOrder(kCloseReasons) &&
                  ReasonIndex(CloseReason::ProxyHeaderFailed) + 1 == kCloseReasons.size(),
              "every CloseReason has its name, in the enum's order");
static_assert(InEnumOrder(kRefusalReasons) &&
                  ReasonIndex(RefusalReason::AddressLimit) + 1 == kRefusalReasons.size(),
              "every RefusalReason has its name, in the enum's order");

template <typename Reason, std::size_t Count>
const char* NameIn(const std::array<NamedReason<Reason>, Count>& names, Reason reason) {
    // A reason's value is its row's place in the table, so one lookup finds its name; a value past
    // the table's end gives "unknown".
    const std::size_t index = ReasonIndex(reason);
    return index < Count ? names[index].name : "unknown";
}

}  // namespace

const char* CloseReasonName(CloseReason reason) {
    return NameIn(kCloseReasons, reason);
}

const char* RefusalReasonName(RefusalReason reason) {
    return NameIn(kRefusalReasons, reason);
}

const char* ListenStepName(ListenStep step) {
    switch (step) {
        case ListenStep::Socket:
            return "socket";
        case ListenStep::Bind:
            return "bind";
        case ListenStep::Listen:
            return "listen";
        case ListenStep::Thread:
            return "thread";
    }
    // Reached only by a value outside the four steps.
    return "unknown";
}
