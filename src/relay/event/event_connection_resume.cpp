// A connection over a resumable link when the link breaks: the Client-mode
// relay opens new links until one resumes it, the Server-mode relay keeps
// the target waiting for one, each for the run's ResumeTimeout.
#include <algorithm>

#include "platform/net.h"
#include "relay/event/asio_address.h"
#include "relay/event/event_connection.h"

namespace {

// The first new link is tried at once; then after a pause that doubles up
// to this.
constexpr std::chrono::milliseconds kFirstRelinkPause{250};
constexpr std::chrono::milliseconds kLongestRelinkPause{5000};

}  // namespace

void EventConnection::StartPumps() {
    if (!m_pumps.Resumable()) {
        m_pumps.Start();
        return;
    }
    m_resumable.emplace(static_cast<ResumableLink::Owner&>(*this), m_host, m_worker, *m_run,
                        PlainSocket(), LinkSocket());
    m_resumable->StartOpened(m_pumps.TakeOpenedLink());
}

std::int64_t EventConnection::BytesUp() const {
    return m_resumable ? m_resumable->BytesUp() : m_pumps.BytesUp();
}

std::int64_t EventConnection::BytesDown() const {
    return m_resumable ? m_resumable->BytesDown() : m_pumps.BytesDown();
}

EventConnection::Clock::time_point EventConnection::LastActivity() const {
    return m_resumable ? m_resumable->LastActivity() : m_pumps.LastActivity();
}

bool EventConnection::Moved() const {
    return m_resumable ? BytesUp() + BytesDown() > 0 : m_pumps.Moved();
}

// A break before the connection could be named for a resume (no token yet)
// ends it, as a cut link always did.
void EventConnection::LinkBroke() {
    const bool named =
        IsSealedServer(*m_run) ? m_token && m_reach.Reached() : m_resumable->Token().has_value();
    if (!named || m_run->settings.resumeTimeout.count() == 0) {
        Close(CloseReason::Reset);
        return;
    }
    if (!m_linkBrokeAt) {
        m_linkBrokeAt = Clock::now();
        m_relinkTries = 0;
        m_host.Events().LinkBroke(m_report);
        ArmQuietTimer();
    }
    if (!IsSealedServer(*m_run)) {
        ScheduleRelink();
    }
}

void EventConnection::ScheduleRelink() {
    if (m_closed || m_relink) {
        return;
    }
    if (m_relinkTries == 0) {
        ++m_relinkTries;
        Relink();
        return;
    }
    const auto pause =
        std::min(kLongestRelinkPause, kFirstRelinkPause * (1 << std::min(m_relinkTries - 1, 5)));
    ++m_relinkTries;
    m_relinkTimer.expires_after(pause);
    m_relinkTimer.async_wait([self = shared_from_this()](std::error_code ec) {
        if (!ec && !self->m_closed) {
            self->Relink();
        }
    });
}

// A link opened as a spare is, reaching the far relay and making the
// handshake, but for this connection alone: it says when it is ready.
void EventConnection::Relink() {
    m_relink =
        std::make_shared<EventConnection>(m_host, m_worker, m_run, tcp::socket(m_worker.context));
    m_relink->m_relinkFor = weak_from_this();
    m_relink->m_forRelink = true;
    m_relink->Start();
}

void EventConnection::RelinkReady(EventConnection& link) {
    const std::shared_ptr<EventConnection> keep = link.shared_from_this();
    m_relink.reset();
    if (m_closed) {
        link.Close(CloseReason::Stopped);
        return;
    }
    if (!link.m_pumps.Resumable()) {
        // The far relay no longer resumes (a restart with it turned off).
        link.m_relinkFor.reset();
        link.Close(CloseReason::Stopped);
        Close(CloseReason::ResumeRefused);
        return;
    }
    OpenedLink opened = link.GiveLink(m_target);
    m_resumable->StartResume(std::move(opened));
}

OpenedLink EventConnection::GiveLink(tcp::socket& into) {
    OpenedLink opened = m_pumps.TakeOpenedLink();
    into = std::move(m_target);
    m_relinkFor.reset();
    m_closed = true;
    m_quietTimer.cancel();
    m_reach.Stop();
    m_worker.live.erase(shared_from_this());
    return opened;
}

void EventConnection::RelinkFailed() {
    m_relink.reset();
    if (!m_closed && m_linkBrokeAt) {
        ScheduleRelink();
    }
}

void EventConnection::Resumed() {
    m_linkBrokeAt.reset();
    m_relinkTries = 0;
    std::error_code ignored;
    const auto via = m_target.remote_endpoint(ignored);
    m_host.Events().LinkResumed(m_report, {ToIpAddress(via.address()), via.port()});
    ArmQuietTimer();
}

// Server mode: Open names a new connection, which reaches its target as any
// does; Resume hands this link on to the connection it names.
void EventConnection::FirstRecord(const resume::Record& record) {
    if (record.kind == resume::RecordKind::open) {
        m_token = m_host.IssueResumeToken(weak_from_this(), m_worker);
        m_reach.Start(false);
        ArmQuietTimer();
        return;
    }
    OpenedLink opened = m_resumable->TakeLink();
    if (!m_host.HandOnResume(record.token, record.taken, m_client, opened, m_report, m_worker)) {
        RefuseResumeOn(std::move(m_client), std::move(opened), resume::Refusal::unknown_token);
        Close(CloseReason::ResumeRefused);
        return;
    }
    m_standing = Standing::HandedOn;
    Close(CloseReason::Stopped);
}

void EventConnection::RefuseResumeOn(tcp::socket link, OpenedLink opened, resume::Refusal why) {
    std::vector<std::uint8_t> record;
    resume::WriteRefused(why, record);
    std::vector<std::uint8_t> words;
    if (opened.halves.sealing.Seal({record.data(), record.size()}, words) ||
        opened.halves.sealing.SealEnd(words)) {
        return;
    }
    m_host.SayFarewell(std::move(link), std::move(words));
}

void EventConnection::AdoptLink(tcp::socket::native_handle_type link,
                                tcp::endpoint::protocol_type protocol, OpenedLink opened,
                                std::uint64_t peerTaken, const ConnectionReport& from,
                                const resume::Token& token) {
    tcp::socket socket(m_worker.context);
    std::error_code ec;
    socket.assign(protocol, link, ec);
    if (ec) {
        net::Close(static_cast<net::Socket>(link));
        return;
    }
    AdoptLink(std::move(socket), std::move(opened), peerTaken, from, token);
}

void EventConnection::AdoptLink(tcp::socket socket, OpenedLink opened, std::uint64_t peerTaken,
                                const ConnectionReport& from, const resume::Token& token) {
    if (m_closed) {
        RefuseResumeOn(std::move(socket), std::move(opened), resume::Refusal::unknown_token);
        m_host.Events().ResumeRefused(from.client, true);
        return;
    }
    if (!m_resumable->PeerResumesAt(peerTaken)) {
        // Its count is not this connection's: refused, and the connection
        // goes on waiting under its token, untouched.
        RefuseResumeOn(std::move(socket), std::move(opened), resume::Refusal::bad_position);
        m_host.Events().ResumeRefused(from.client, false);
        m_host.ReturnResumeToken(token, weak_from_this(), m_worker);
        return;
    }
    if (m_resumable->LinkUp()) {
        m_resumable->DropLink();  // it broke, and this relay had not noticed yet
    }
    m_client = std::move(socket);
    m_host.MoveAddress(m_report.client.address, from.client.address);
    m_report.client = from.client;
    m_token = m_host.IssueResumeToken(weak_from_this(), m_worker);
    m_linkBrokeAt.reset();
    m_resumable->Resume(std::move(opened), peerTaken, *m_token);
    m_host.Events().LinkResumed(m_report, from.client);
    ArmQuietTimer();
}

// Only a far relay that cut the offer: a handshake that ran out of time, or
// a link opened for a resume (the far relay took the offer before), says
// nothing of the far relay's release.
bool EventConnection::TryWithoutHello() {
    if (IsSealedServer(*m_run) || m_triedWithoutHello || m_forRelink || !m_pumps.OfferedHello() ||
        !m_pumps.Handshaking() || Clock::now() - m_pumps.HandshakeStarted() >= kHandshakeDeadline) {
        return false;
    }
    m_host.FarRelayCutHello();
    if (m_standing != Standing::Client) {
        return false;  // a spare or a resume's link: the next goes without
    }
    m_triedWithoutHello = true;
    std::error_code ignored;
    m_target.set_option(asio::socket_base::linger(true, 0), ignored);
    m_pumps.Restart();
    const tcp::endpoint answered(ToAsioAddress(m_report.target.address), m_report.target.port);
    m_reach.Again(answered);
    return true;
}
