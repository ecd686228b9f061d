/*
 * Records every display call under one mutex, so engine threads and the test thread may call at
 * once. Setters either append to a list that keeps the order of calls (status texts, run states,
 * messages, totals per direction) or overwrite a single latest value (connection count, sealed
 * link). Getters return copies taken under the lock, so a test can look at them while the engine
 * goes on writing.
 */
#include "recording_display.h"

namespace testing_support {

void RecordingDisplay::SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.push_back(text);
}

void RecordingDisplay::ShowConnectionCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the latest count is kept, not the history.
    m_count = count;
}

void RecordingDisplay::ShowRunState(RunState state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_runStates.push_back(state);
}

void RecordingDisplay::ShowMessage(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(text);
}

// Any direction other than ClientToServer lands in the down list.
void RecordingDisplay::ShowTrafficTotal(TrafficDirection direction, std::int64_t total) {
    std::lock_guard<std::mutex> lock(m_mutex);
    (direction == TrafficDirection::ClientToServer ? m_totalsUp : m_totalsDown).push_back(total);
}

std::vector<std::string> RecordingDisplay::StatusTexts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A copy, so the caller's vector does not change under it as later calls arrive.
    return m_status;
}

std::vector<std::string> RecordingDisplay::Messages() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_messages;
}

std::vector<RunState> RecordingDisplay::RunStates() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_runStates;
}

std::vector<std::int64_t> RecordingDisplay::Totals(TrafficDirection direction) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return direction == TrafficDirection::ClientToServer ? m_totalsUp : m_totalsDown;
}

void RecordingDisplay::ShowSealedLink(bool sealed) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sealed = sealed;
}

bool RecordingDisplay::SealedLinkShown() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sealed;
}

int RecordingDisplay::LastCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_count;
}

RunState RecordingDisplay::LastRunState() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Falls back to Idle while nothing has been shown yet.
    return m_runStates.empty() ? RunState::Idle : m_runStates.back();
}

}  // namespace testing_support
