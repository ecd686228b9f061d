/*
 * Gathers how one connection went from both of its pump threads and turns it into a single
 * ConnectionEnd. The byte totals are atomics that each pump adds to once. The failure, the far
 * target's notice and the in-order ends are kept under m_csEnd, so End may read them while a pump
 * is still writing. The first failure recorded, from either Failed or FarTargetFailed, outranks
 * everything else.
 */
#include "relay/threaded/connection_ending.h"

ConnectionEnding::ConnectionEnding(const ConnectionReport& report)
    : connection(report), m_accepted(std::chrono::steady_clock::now()) {}

void ConnectionEnding::AddBytes(TrafficDirection direction, std::int64_t bytes) {
    (direction == TrafficDirection::ClientToServer ? m_bytesUp : m_bytesDown).fetch_add(bytes);
}

void ConnectionEnding::EndedInOrder(TrafficDirection direction) {
    CScopedLock lock(m_csEnd);
    m_lastInOrder = direction;
    ++m_endedInOrder;
}

void ConnectionEnding::Failed(CloseReason reason, std::error_code error) {
    CScopedLock lock(m_csEnd);
    // A later failure, such as the shutdown a first one causes in the other pump, leaves the first
    // reason and error in place.
    if (!m_failure) {
        m_failure = reason;
        m_error = error;
    }
}

void ConnectionEnding::FarTargetFailed(FarTargetFailure notice) {
    CScopedLock lock(m_csEnd);
    if (!m_failure) {
        m_failure = CloseReason::FarTargetFailed;
        m_farTarget = std::move(notice);
    }
}

ConnectionEnd ConnectionEnding::End() const {
    ConnectionEnd end;
    end.connection = connection;
    end.bytesUp = m_bytesUp.load();
    end.bytesDown = m_bytesDown.load();
    end.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - m_accepted);
    CScopedLock lock(m_csEnd);
    if (m_failure) {
        end.reason = *m_failure;
        end.error = m_error;
        end.farTarget = m_farTarget;
    } else if (m_endedInOrder < 2 || !m_lastInOrder) {
        end.reason = CloseReason::Reset;
    } else {
        // m_lastInOrder is overwritten on each call, so the direction that ended second names the
        // close.
        end.reason = *m_lastInOrder == TrafficDirection::ClientToServer ? CloseReason::ClientClosed
                                                                        : CloseReason::TargetClosed;
    }
    return end;
}
