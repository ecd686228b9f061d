// What an engine reports, kept for a test to read from any thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "relay/relay_events.h"

namespace testing_support {

// Every RelayEvents callback appends to a list or bumps a count under one mutex. An engine thread
// can then report while the test thread reads, and each reader returns a copy taken under that
// lock, so a test holds a snapshot that later reports do not change.
class RecordingEvents final : public RelayEvents {
  public:
    void ConnectionAccepted(const ConnectionReport& connection) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_accepted.push_back(connection);
    }
    void ConnectionOpened(const ConnectionReport& connection) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_opened.push_back(connection);
    }
    void ConnectionClosed(const ConnectionEnd& end) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed.push_back(end);
    }
    // Address and reason are stored together as one Refusal, so a test can tell which reason went
    // with which client.
    void ClientRefused(const PeerAddress& client, RefusalReason reason) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_refused.push_back({client, reason});
    }

    // Only the number of breaks is kept; the connection report is dropped.
    void LinkBroke(const ConnectionReport& /*connection*/) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_linkBreaks;
    }
    void LinkResumed(const ConnectionReport& /*connection*/, const PeerAddress& via) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resumedVia.push_back(via);
    }
    // Only the unknown flag is kept, one entry per refusal in arrival order; the address is
    // dropped.
    void ResumeRefused(const PeerAddress& /*from*/, bool unknown) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_resumesRefused.push_back(unknown);
    }

    void LinksWillNotResume() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_notResumable;
    }
    int NotResumableSaid() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notResumable;
    }

    struct Refusal {
        PeerAddress client;
        RefusalReason reason;
    };
    std::vector<ConnectionReport> Accepted() const { return Copy(m_accepted); }
    std::vector<ConnectionReport> Opened() const { return Copy(m_opened); }
    std::vector<ConnectionEnd> Closed() const { return Copy(m_closed); }
    std::vector<Refusal> Refused() const { return Copy(m_refused); }
    int LinkBreaks() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_linkBreaks;
    }
    std::vector<PeerAddress> ResumedVia() const { return Copy(m_resumedVia); }
    std::vector<bool> ResumesRefused() const { return Copy(m_resumesRefused); }

  private:
    // The copy is made while holding the lock, so a reader never sees a vector in the middle of a
    // push_back from an engine thread.
    template <typename T>
    std::vector<T> Copy(const std::vector<T>& list) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return list;
    }

    // mutable so the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<ConnectionReport> m_accepted;
    std::vector<ConnectionReport> m_opened;
    std::vector<ConnectionEnd> m_closed;
    std::vector<Refusal> m_refused;
    int m_linkBreaks = 0;
    int m_notResumable = 0;
    std::vector<PeerAddress> m_resumedVia;
    std::vector<bool> m_resumesRefused;
};

}  // namespace testing_support
