// A RelayDisplay that records every call, safe to call from any thread.
// Messages are recorded and return at once instead of waiting for a person.
// An engine given Reports() words its run on it as the window does.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ui/display_reports.h"
#include "ui/relay_display.h"

namespace testing_support {

class RecordingDisplay : public RelayDisplay {
  public:
    void SetStatusText(const std::string& text) override;
    void ShowSealedLink(bool sealed) override;
    void ShowConnectionCount(int count) override;
    void ShowRunState(RunState state) override;
    void ShowMessage(const std::string& text) override;
    void ShowTrafficTotal(TrafficDirection direction, std::int64_t total) override;

    // The engine's reports worded on this display (DisplayReports).
    RelayEvents& Reports() { return m_reports; }

    std::vector<std::string> StatusTexts() const;
    std::vector<std::string> Messages() const;
    std::vector<RunState> RunStates() const;
    std::vector<std::int64_t> Totals(TrafficDirection direction) const;
    int LastCount() const;
    bool SealedLinkShown() const;
    // Idle before any state is shown, as the window starts.
    RunState LastRunState() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_status;
    std::vector<std::string> m_messages;
    std::vector<RunState> m_runStates;
    std::vector<std::int64_t> m_totalsUp;
    std::vector<std::int64_t> m_totalsDown;
    int m_count = 0;
    bool m_sealed = false;
    DisplayReports m_reports{*this};
};

}  // namespace testing_support
