#include "relay/relay_events.h"

namespace {

template <typename Reason, std::size_t Count>
const char* NameIn(const NamedReason<Reason> (&names)[Count], Reason reason) {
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
    return NameIn(kListenSteps, step);
}
