// Hands every report of the engine to several listeners in turn (the log
// and the metrics).
#pragma once

#include <initializer_list>
#include <vector>

#include "relay/relay_events.h"

// Forwards each RelayEvents call unchanged to every listener, in the order given at construction,
// so the first listener always sees a report before the second.
class EventsFanOut final : public RelayEvents {
  public:
    // Stores the pointers without owning them. Each listener must be non-null and outlive this
    // object.
    EventsFanOut(std::initializer_list<RelayEvents*> listeners) : m_listeners(listeners) {}

    void Listening(const ListenStarted& started) override {
        Each([&](RelayEvents& e) { e.Listening(started); });
    }
    void StartFailed(const StartFailure& failure) override {
        Each([&](RelayEvents& e) { e.StartFailed(failure); });
    }
    void TargetUnresolved(const std::string& host, std::error_code error) override {
        Each([&](RelayEvents& e) { e.TargetUnresolved(host, error); });
    }
    void RunStateChanged(RunState state) override {
        Each([&](RelayEvents& e) { e.RunStateChanged(state); });
    }
    void ConnectionCountChanged(int count) override {
        Each([&](RelayEvents& e) { e.ConnectionCountChanged(count); });
    }
    void ConnectionAccepted(const ConnectionReport& connection) override {
        Each([&](RelayEvents& e) { e.ConnectionAccepted(connection); });
    }
    void ConnectionOpened(const ConnectionReport& connection) override {
        Each([&](RelayEvents& e) { e.ConnectionOpened(connection); });
    }
    void ConnectionClosed(const ConnectionEnd& end) override {
        Each([&](RelayEvents& e) { e.ConnectionClosed(end); });
    }
    void ClientRefused(const PeerAddress& client, RefusalReason reason) override {
        Each([&](RelayEvents& e) { e.ClientRefused(client, reason); });
    }
    void AcceptFailed(std::error_code error) override {
        Each([&](RelayEvents& e) { e.AcceptFailed(error); });
    }
    void LinkBroke(const ConnectionReport& connection) override {
        Each([&](RelayEvents& e) { e.LinkBroke(connection); });
    }
    void LinkResumed(const ConnectionReport& connection, const PeerAddress& via) override {
        Each([&](RelayEvents& e) { e.LinkResumed(connection, via); });
    }
    void ResumeRefused(const PeerAddress& from, bool unknown) override {
        Each([&](RelayEvents& e) { e.ResumeRefused(from, unknown); });
    }
    void LinksWillNotResume() override {
        Each([&](RelayEvents& e) { e.LinksWillNotResume(); });
    }

  private:
    // Calls the listeners one after another on the caller's thread, holding no lock. An exception
    // from one listener keeps the later ones from hearing that report.
    template <typename Call>
    void Each(Call call) {
        for (RelayEvents* listener : m_listeners) {
            call(*listener);
        }
    }

    // The list never changes after construction, so concurrent reports only read it. Each listener
    // must handle being called from several threads itself.
    std::vector<RelayEvents*> m_listeners;
};
