// An engine's reports worded as the window words a run: its status texts, its
// run state (which the Start and Stop commands follow), its connection count
// and its messages. The only wording of a run for the window; the headless
// relay words the reports as log lines instead.
#pragma once

#include "relay/relay_events.h"
#include "ui/relay_display.h"

class DisplayReports final : public RelayEvents {
  public:
    explicit DisplayReports(RelayDisplay& display) : m_display(display) {}

    void Listening(const ListenStarted& started) override;
    void StartFailed(const StartFailure& failure) override;
    void TargetUnresolved(const std::string& host, std::error_code error) override;
    void RunStateChanged(RunState state) override;
    void ConnectionCountChanged(int count) override;
    void AcceptFailed(std::error_code error) override;

  private:
    RelayDisplay& m_display;
};
