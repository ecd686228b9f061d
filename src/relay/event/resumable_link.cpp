#include "relay/event/resumable_link.h"

#include <asio/write.hpp>

#include <algorithm>
#include <memory>

#include "relay/chunk_pass.h"
#include "relay/far_target_notice.h"
#include "relay/link_close_reason.h"

namespace {

// Sealed bytes waiting for the link beyond this stop the plain side's reads:
// a link slower than the program fills the kept bytes, not the memory.
constexpr std::size_t kOutHighWater = 256 * 1024;
// Room a connection keeps between bursts; more goes back to the heap once a
// burst is over, so an idle connection holds little whatever it carried.
constexpr std::size_t kRoomKeptIdle = 4 * 1024;

void ShrinkIfLarge(std::vector<std::uint8_t>& buffer) {
    if (buffer.empty() && buffer.capacity() > kRoomKeptIdle) {
        std::vector<std::uint8_t>().swap(buffer);
    }
}

}  // namespace

ResumableLink::ResumableLink(Owner& owner, EventConnectionHost& host, EventWorker& worker,
                             const RelayRun& run, tcp::socket& plain, tcp::socket& link)
    : m_owner(owner),
      m_host(host),
      m_worker(worker),
      m_run(run),
      m_plain(plain),
      m_link(link),
      m_plainIsClient(run.sealedSide == SealedSide::Target),
      m_watch(worker.context),
      m_lastActivity(Clock::now()) {}

TrafficDirection ResumableLink::FromPlainDirection() const {
    return m_plainIsClient ? TrafficDirection::ClientToServer : TrafficDirection::ServerToClient;
}

void ResumableLink::Attach(OpenedLink link, Phase phase) {
    ++m_generation;
    m_phase = phase;
    m_sealing.emplace(std::move(link.halves.sealing));
    m_opening.emplace(std::move(link.halves.opening));
    m_reader = resume::RecordReader{};
    m_outPending = std::move(link.toSend);
    m_writing = false;
    m_linkWaiting = false;
    m_finishing = false;
    m_lastHeard = m_lastSent = Clock::now();
    if (!m_toPlain.empty()) {
        // A write to the plain side may still read the old link's bytes.
        m_toPlainCopies.push_back(std::move(m_opened));
    }
    m_opened = std::move(link.opened);
    WatchLink();
}

void ResumableLink::AwaitFirstRecord(OpenedLink link) {
    Attach(std::move(link), Phase::FirstRecord);
    if (TakeOpened() && !m_firstCame) {
        ReadLink();
    }
}

void ResumableLink::StartServing(const resume::Token& token) {
    m_records.clear();
    resume::WriteToken(token, m_records);
    m_phase = Phase::Flowing;
    Send(m_records);
    Flow();
}

void ResumableLink::StartOpened(OpenedLink link) {
    Attach(std::move(link), Phase::Flowing);
    m_records.clear();
    resume::WriteOpen(m_records);
    Send(m_records);
    if (TakeOpened()) {
        Flow();
    }
}

void ResumableLink::StartResume(OpenedLink link) {
    Attach(std::move(link), Phase::Flowing);
    m_records.clear();
    resume::WriteResume(*m_token, m_ledger.Taken(), m_records);
    Send(m_records);
    m_phase = Phase::AwaitingResumed;
    if (TakeOpened()) {
        if (m_phase == Phase::Flowing) {
            Flow();
        } else {
            ReadLink();
        }
    }
}

void ResumableLink::Resume(OpenedLink link, std::uint64_t peerTaken, const resume::Token& token) {
    Attach(std::move(link), Phase::Flowing);
    m_records.clear();
    resume::WriteResumed(m_ledger.Taken(), m_records);
    resume::WriteToken(token, m_records);
    m_ledger.Resend(peerTaken, m_records);
    Send(m_records);
    if (TakeOpened()) {
        Flow();
    }
}

OpenedLink ResumableLink::TakeLink() {
    ++m_generation;
    m_watch.cancel();
    m_watchArmed = false;
    OpenedLink link{seal::LinkHalves{std::move(*m_sealing), std::move(*m_opening)}, {}, {}};
    m_sealing.reset();
    m_opening.reset();
    m_linkWaiting = false;
    return link;
}

// Both directions run: what waits for the link goes, what came for the plain
// side is written, and both sides are read.
void ResumableLink::Flow() {
    m_phase = Phase::Flowing;
    FlushOut();
    PassOnOrReadLink();
    ReadPlain();
    FinishIfDone();
}

// What came for the plain side is written, and the link read once it is;
// with nothing to write, the far relay's end goes on and the link is read.
void ResumableLink::PassOnOrReadLink() {
    if (!m_toPlain.empty()) {
        WritePlain();
        return;
    }
    if (m_plainEndDue) {
        EndPlainStream();
    }
    if (!m_owner.Closed()) {
        ReadLink();
    }
}

bool ResumableLink::MayReadPlain() const {
    return !m_ledger.Ended() && m_ledger.Room() > 0 && m_outPending.size() <= kOutHighWater &&
           !m_owner.Closed();
}

void ResumableLink::ReadPlain() {
    if (m_plainWaiting || !MayReadPlain()) {
        return;
    }
    m_plainWaiting = true;
    m_plain.async_wait(tcp::socket::wait_read,
                       [this, life = m_owner.KeepAlive()](std::error_code ec) {
                           m_plainWaiting = false;
                           if (m_owner.Closed()) {
                               return;
                           }
                           if (ec) {
                               m_owner.End(CloseReason::Reset, ec);
                               return;
                           }
                           OnPlainReadable();
                       });
}

// What the plain side says is kept before it goes: it goes again on a new
// link if this one breaks before the far relay confirms it.
void ResumableLink::OnPlainReadable() {
    const std::size_t size = std::min(m_run.settings.chunkSize, m_ledger.Room());
    BufferPool::Buffer buffer = m_worker.buffers.Take(m_run.settings.chunkSize);
    std::error_code ec;
    const std::size_t received = m_plain.read_some(asio::buffer(buffer.get(), size), ec);
    m_records.clear();
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        m_worker.buffers.Give(std::move(buffer), m_run.settings.chunkSize);
        ReadPlain();
        return;
    }
    if (ec == asio::error::eof) {
        m_worker.buffers.Give(std::move(buffer), m_run.settings.chunkSize);
        m_plainEndedFirst = !m_ledger.PeerEnded();
        m_ledger.SendEnd(m_records);
        m_host.ReleaseShares(1);
        Send(m_records);
        FinishIfDone();
        return;
    }
    if (ec) {
        m_worker.buffers.Give(std::move(buffer), m_run.settings.chunkSize);
        m_owner.End(CloseReason::Reset, ec);
        return;
    }
    const seal::Bytes plain{reinterpret_cast<const std::uint8_t*>(buffer.get()), received};
    if (LinkUp() && m_phase == Phase::Flowing) {
        // Sealed from the buffer it came in: each record's header, then its bytes.
        m_ledger.SendDataInPlace(
            plain, m_records, [this](const std::vector<std::uint8_t>& header, seal::Bytes bytes) {
                SealNow({header.data(), header.size()});
                SealNow(bytes);
            });
        m_lastSent = Clock::now();
    } else {
        m_ledger.SendData(plain, m_records);  // kept: they go on the next link
    }
    m_records.clear();
    m_worker.buffers.Give(std::move(buffer), m_run.settings.chunkSize);
    m_fromPlainBytes += static_cast<std::int64_t>(received);
    m_host.AddTraffic(FromPlainDirection(), static_cast<std::int64_t>(received));
    m_lastActivity = Clock::now();
    FlushOut();
    // After a full chunk more is usually waiting: read at once.
    if (received == size && !m_plainWaiting && MayReadPlain()) {
        OnPlainReadable();
        return;
    }
    ReadPlain();
}

void ResumableLink::ReadLink() {
    if (m_linkWaiting || !LinkUp() || m_plainWriting || m_owner.Closed()) {
        return;
    }
    m_linkWaiting = true;
    m_link.async_wait(tcp::socket::wait_read, [this, life = m_owner.KeepAlive(),
                                               generation = m_generation](std::error_code ec) {
        if (m_owner.Closed() || generation != m_generation) {
            return;
        }
        m_linkWaiting = false;
        if (ec) {
            Break();
            return;
        }
        OnLinkReadable();
    });
}

void ResumableLink::OnLinkReadable() {
    BufferPool::Buffer buffer = m_worker.buffers.Take(m_run.settings.chunkSize);
    std::error_code ec;
    const std::size_t received =
        m_link.read_some(asio::buffer(buffer.get(), m_run.settings.chunkSize), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
        m_worker.buffers.Give(std::move(buffer), m_run.settings.chunkSize);
        ReadLink();
        return;
    }
    if (ec) {
        m_worker.buffers.Give(std::move(buffer), m_run.settings.chunkSize);
        if (ec == asio::error::eof && m_opening->EndedInOrder()) {
            PeerEndedLink();
        } else {
            Break();
        }
        return;
    }
    m_lastHeard = Clock::now();
    m_opened.clear();
    const auto failure = m_opening->Receive(
        {reinterpret_cast<const std::uint8_t*>(buffer.get()), received}, m_opened);
    m_worker.buffers.Give(std::move(buffer), m_run.settings.chunkSize);
    if (failure) {
        m_owner.End(CloseReasonFor(*failure), {});
        return;
    }
    if (!TakeOpened()) {
        return;
    }
    if (const auto& reason = m_opening->PeerEndReason()) {
        // The far relay could not reach its target, and said so.
        m_farTarget = DecodeFarTargetNotice({reason->data(), reason->size()});
        m_owner.End(m_farTarget ? CloseReason::FarTargetFailed : CloseReason::BadMessage, {});
        return;
    }
    if (m_phase == Phase::FirstRecord) {
        if (!m_firstCame) {
            ReadLink();
        }
        return;  // the owner reads on once it knows what the link is for
    }
    SendConfirmationIfOwed();
    WatchLink();  // a confirmation may be owed soon
    ReadPlain();  // confirmations may have made room
    PassOnOrReadLink();
    FinishIfDone();
}

// The records of what was just opened. False when the connection ended or
// was handed on.
bool ResumableLink::TakeOpened() {
    if (m_opened.empty()) {
        return true;
    }
    std::optional<resume::Record> first;
    bool resumed = false;
    std::optional<CloseReason> ending;
    const bool whole =
        m_reader.Take({m_opened.data(), m_opened.size()}, [&](const resume::Record& record) {
            switch (record.kind) {
                case resume::RecordKind::open:
                case resume::RecordKind::resume:
                    if (m_phase != Phase::FirstRecord || m_firstCame) {
                        return false;
                    }
                    m_firstCame = true;
                    first = record;
                    // Nothing may follow a resume until it is answered.
                    return record.kind == resume::RecordKind::open;
                case resume::RecordKind::token:
                    if (!m_plainIsClient) {
                        return false;
                    }
                    m_token = record.token;
                    return true;
                case resume::RecordKind::resumed:
                    if (m_phase != Phase::AwaitingResumed) {
                        return false;
                    }
                    if (!m_ledger.PeerResumesAt(record.taken)) {
                        // It claims bytes never sent: it holds another connection.
                        ending = CloseReason::ResumeRefused;
                        return false;
                    }
                    m_phase = Phase::Flowing;
                    m_records.clear();
                    m_ledger.Resend(record.taken, m_records);
                    Send(m_records);
                    resumed = true;
                    return true;
                case resume::RecordKind::refused:
                    if (m_phase == Phase::AwaitingResumed) {
                        ending = CloseReason::ResumeRefused;
                    }
                    return false;
                default:
                    // Nothing of the stream before the record that says whose it is.
                    return (m_phase != Phase::FirstRecord || m_firstCame) && HandleRecord(record);
            }
        });
    m_opened.clear();
    if (first) {
        m_owner.FirstRecord(*first);
        return !m_owner.Closed() && first->kind == resume::RecordKind::open;
    }
    if (!whole) {
        m_owner.End(ending.value_or(CloseReason::BadMessage), {});
        return false;
    }
    if (resumed) {
        m_owner.Resumed();
    }
    return !m_owner.Closed();
}

// A record of the far relay's stream: its bytes for the plain side, its
// end, and in each its confirmation of ours.
bool ResumableLink::HandleRecord(const resume::Record& record) {
    if (m_phase == Phase::AwaitingResumed) {
        return false;  // the far relay says Resumed before anything else
    }
    seal::Bytes data;
    if (m_ledger.Take(record, data)) {
        return false;
    }
    if (data.size > 0) {
        ForPlain(data);
        m_toPlainBytes += static_cast<std::int64_t>(data.size);
        m_host.AddTraffic(
            m_plainIsClient ? TrafficDirection::ServerToClient : TrafficDirection::ClientToServer,
            static_cast<std::int64_t>(data.size));
        m_lastActivity = Clock::now();
    }
    if (record.kind == resume::RecordKind::end) {
        m_plainEndDue = true;
    }
    return true;
}

// The bytes of a record that lay wholly in what was just opened are written
// from there (the link is not read again until they are); only those of a
// record that spanned two reads were gathered elsewhere, and are copied.
void ResumableLink::ForPlain(seal::Bytes data) {
    const std::uint8_t* opened = m_opened.data();
    if (data.data >= opened && data.data + data.size <= opened + m_opened.size()) {
        m_toPlain.emplace_back(data.data, data.size);
        return;
    }
    m_toPlainCopies.emplace_back(data.data, data.data + data.size);
    m_toPlain.emplace_back(m_toPlainCopies.back().data(), data.size);
}

void ResumableLink::WritePlain() {
    if (m_plainWriting || m_toPlain.empty()) {
        return;
    }
    m_plainWriting = true;
    asio::async_write(m_plain, m_toPlain,
                      [this, life = m_owner.KeepAlive()](std::error_code ec, std::size_t) {
                          OnPlainWritten(ec);
                      });
}

void ResumableLink::OnPlainWritten(std::error_code ec) {
    m_plainWriting = false;
    if (m_owner.Closed()) {
        return;
    }
    if (ec) {
        m_owner.End(CloseReason::Reset, ec);
        return;
    }
    m_toPlain.clear();
    m_toPlainCopies.clear();
    PassOnOrReadLink();
}

// The far relay's stream ended: the plain side hears it as a half-close,
// once every byte before it is written.
void ResumableLink::EndPlainStream() {
    if (m_plainShut || m_plainWriting || !m_toPlain.empty()) {
        return;
    }
    m_plainShut = true;
    std::error_code ignored;
    m_plain.shutdown(tcp::socket::shutdown_send, ignored);
    m_host.ReleaseShares(1);
    FinishIfDone();
}

// Records go out only on a link that flows; otherwise what they carry is
// kept, and sent again (or its news given anew) on the next link.
void ResumableLink::Send(const std::vector<std::uint8_t>& records) {
    if (records.empty() || !LinkUp() || m_phase != Phase::Flowing) {
        return;
    }
    SealNow({records.data(), records.size()});
    m_lastSent = Clock::now();
    FlushOut();
}

void ResumableLink::SealNow(seal::Bytes bytes) {
    if (m_owner.Closed()) {
        return;
    }
    if (const auto failure = m_sealing->Seal(bytes, m_outPending)) {
        m_owner.End(CloseReasonFor(*failure), {});
    }
}

void ResumableLink::FlushOut() {
    if (m_writing || m_outPending.empty() || !LinkUp() || m_owner.Closed()) {
        return;
    }
    // The buffer goes with the write (a link replaced meanwhile must not
    // free it under the old write), and its room comes back for reuse.
    auto writing = std::make_shared<std::vector<std::uint8_t>>();
    writing->swap(m_outPending);
    m_outPending.swap(m_outSpare);
    m_writing = true;
    asio::async_write(m_link, asio::buffer(*writing),
                      [this, life = m_owner.KeepAlive(), writing, generation = m_generation](
                          std::error_code ec, std::size_t) {
                          if (m_owner.Closed() || generation != m_generation) {
                              return;
                          }
                          writing->clear();
                          m_outSpare.swap(*writing);
                          OnLinkWritten(ec);
                      });
}

void ResumableLink::OnLinkWritten(std::error_code ec) {
    m_writing = false;
    if (ec) {
        Break();
        return;
    }
    if (m_finishing && m_outPending.empty()) {
        m_owner.End(OrderlyReason(), {});
        return;
    }
    FlushOut();
    ReadPlain();
}

// Between bursts the room of the last one goes back to the heap; while bytes
// flow it is kept, and reused.
void ResumableLink::ShrinkWhenIdle() {
    if (!m_writing && m_outPending.empty()) {
        ShrinkIfLarge(m_outSpare);
        ShrinkIfLarge(m_outPending);
    }
    if (!m_plainWriting && m_toPlain.empty()) {
        m_opened.clear();  // taken whole by the last read's records
        ShrinkIfLarge(m_opened);
    }
    m_records.clear();  // scratch: nothing in it outlives its use
    ShrinkIfLarge(m_records);
}

void ResumableLink::SendConfirmationIfOwed() {
    if (m_ledger.OwesConfirmation() || (m_ledger.PeerEnded() && !m_endConfirmedToPeer)) {
        m_endConfirmedToPeer = m_ledger.PeerEnded();
        m_records.clear();
        m_ledger.SendConfirmation(m_records);
        Send(m_records);
    }
}

// One timer for the keep-alive, the silence and a confirmation owed.
ResumableLink::Clock::time_point ResumableLink::WatchDeadline() const {
    Clock::time_point deadline =
        std::min(m_lastSent + kKeepAliveEvery, m_lastHeard + kSilenceLimit);
    if (m_ledger.OwesAnyConfirmation()) {
        deadline = std::min(deadline, m_lastHeard + kConfirmDelay);
    }
    return deadline;
}

// Moved on only when it fires, or when something owed makes it sooner.
void ResumableLink::WatchLink() {
    if (!LinkUp()) {
        return;
    }
    const Clock::time_point deadline = WatchDeadline();
    if (m_watchArmed) {
        if (m_watch.expiry() <= deadline) {
            return;
        }
        m_watch.cancel();
    }
    m_watchArmed = true;
    m_watch.expires_at(deadline);
    m_watch.async_wait([this, life = m_owner.KeepAlive()](std::error_code ec) {
        if (ec || m_owner.Closed()) {
            return;
        }
        m_watchArmed = false;
        OnWatch();
    });
}

void ResumableLink::OnWatch() {
    if (!LinkUp()) {
        return;
    }
    const Clock::time_point now = Clock::now();
    if (now - m_lastHeard >= kSilenceLimit) {
        Break();
        return;
    }
    if (now - m_lastSent >= kConfirmDelay && now - m_lastHeard >= kConfirmDelay) {
        ShrinkWhenIdle();
    }
    const bool confirmationDue =
        m_ledger.OwesAnyConfirmation() && now - m_lastHeard >= kConfirmDelay;
    if ((confirmationDue || now - m_lastSent >= kKeepAliveEvery) && m_phase == Phase::Flowing) {
        m_records.clear();
        m_ledger.SendConfirmation(m_records);
        Send(m_records);
    }
    WatchLink();
}

// Both streams ended and each end has the other's: the link ends in order.
void ResumableLink::FinishIfDone() {
    if (m_finishing || m_owner.Closed() || !m_ledger.Finished() || !m_plainShut) {
        return;
    }
    if (!LinkUp()) {
        m_owner.End(OrderlyReason(), {});
        return;
    }
    if (m_phase != Phase::Flowing) {
        return;
    }
    m_finishing = true;
    if (const auto failure = m_sealing->SealEnd(m_outPending)) {
        m_owner.End(CloseReasonFor(*failure), {});
        return;
    }
    if (!m_writing) {
        FlushOut();
    }
}

// The far relay ended the link in order. Done, if both streams are; else
// it gave the connection up (its plain side failed, or it stopped), and so
// does this end.
void ResumableLink::PeerEndedLink() {
    if (m_ledger.Finished() && m_plainShut) {
        m_owner.End(OrderlyReason(), {});
        return;
    }
    m_owner.End(CloseReason::Reset, {});
}

CloseReason ResumableLink::OrderlyReason() const {
    // The stream that ended last names the end, as on any connection.
    const bool plainLast = !m_plainEndedFirst;
    if (m_plainIsClient) {
        return plainLast ? CloseReason::ClientClosed : CloseReason::TargetClosed;
    }
    return plainLast ? CloseReason::TargetClosed : CloseReason::ClientClosed;
}

void ResumableLink::Break() {
    if (!LinkUp()) {
        return;
    }
    if (m_ledger.Finished() && m_plainShut) {
        m_owner.End(OrderlyReason(), {});
        return;
    }
    DropLink();
    m_owner.LinkBroke();
}

void ResumableLink::DropLink() {
    ++m_generation;
    m_sealing.reset();
    m_opening.reset();
    m_reader = resume::RecordReader{};
    m_outPending.clear();
    m_writing = false;
    m_linkWaiting = false;
    m_finishing = false;
    m_endConfirmedToPeer = false;
    m_watch.cancel();
    m_watchArmed = false;
    std::error_code ignored;
    m_link.set_option(asio::socket_base::linger(true, 0), ignored);
    m_link.close(ignored);
}

bool ResumableLink::Stop() {
    m_watch.cancel();
    if (!LinkUp() || m_writing || m_finishing) {
        return false;
    }
    // Sent at once or not at all: the socket closes right after.
    std::vector<std::uint8_t> marker = std::move(m_outPending);
    if (m_sealing->SealEnd(marker)) {
        return false;
    }
    std::error_code ec;
    const std::size_t written = m_link.write_some(asio::buffer(marker), ec);
    return !ec && written == marker.size();
}

std::optional<std::vector<std::uint8_t>> ResumableLink::TargetFailureWords(CloseReason reason,
                                                                           std::error_code error) {
    if (!LinkUp()) {
        return std::nullopt;
    }
    return ::TargetFailureWords(m_run, *m_sealing, reason, error);
}
