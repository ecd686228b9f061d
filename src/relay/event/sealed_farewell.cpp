#include "relay/event/sealed_farewell.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>

#include "relay/link_close_reason.h"

namespace {

using tcp = asio::ip::tcp;

class SealedFarewell : public std::enable_shared_from_this<SealedFarewell> {
  public:
    SealedFarewell(tcp::socket socket, std::vector<std::uint8_t> lastWords,
                   FarewellCount inProgress)
        : m_socket(std::move(socket)),
          m_deadline(m_socket.get_executor()),
          m_lastWords(std::move(lastWords)),
          m_inProgress(std::move(inProgress)) {}
    ~SealedFarewell() { m_inProgress->GiveBack(); }
    SealedFarewell(const SealedFarewell&) = delete;
    SealedFarewell& operator=(const SealedFarewell&) = delete;

    void Start() {
        m_deadline.expires_after(kFarewellDeadline);
        m_deadline.async_wait([self = shared_from_this()](std::error_code ec) {
            if (!ec) {
                self->Finish();
            }
        });
        asio::async_write(m_socket, asio::buffer(m_lastWords),
                          [self = shared_from_this()](std::error_code ec, std::size_t) {
                              if (ec) {
                                  self->Finish();
                                  return;
                              }
                              // The end of the stream after the words;
                              // closing at once could reset them away.
                              std::error_code ignored;
                              self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
                              self->ReadToEnd();
                          });
    }

  private:
    // Whatever the peer still sends is dropped until its end.
    void ReadToEnd() {
        m_socket.async_read_some(asio::buffer(m_received),
                                 [self = shared_from_this()](std::error_code ec, std::size_t) {
                                     if (ec) {
                                         self->Finish();
                                         return;
                                     }
                                     self->ReadToEnd();
                                 });
    }

    void Finish() {
        std::error_code ignored;
        m_deadline.cancel();
        m_socket.close(ignored);
    }

    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    std::vector<std::uint8_t> m_lastWords;
    FarewellCount m_inProgress;
    std::array<std::uint8_t, 512> m_received{};
};

// Takes a place among the farewells; false (and the socket closed) when
// they are all taken.
bool TakeFarewellPlace(tcp::socket& socket, const FarewellCount& inProgress) {
    if (inProgress->TryTake()) {
        return true;
    }
    std::error_code ignored;
    socket.close(ignored);
    return false;
}

// The place taken is given back when the farewell ends, however it ends.
void StartFarewell(tcp::socket socket, std::vector<std::uint8_t> lastWords,
                   const FarewellCount& inProgress) {
    const auto executor = socket.get_executor();
    std::shared_ptr<SealedFarewell> farewell;
    try {
        farewell =
            std::make_shared<SealedFarewell>(std::move(socket), std::move(lastWords), inProgress);
    } catch (const std::exception&) {
        // Out of memory: the socket is closed without a word, as past the
        // bound (it went with the farewell that could not be made).
        inProgress->GiveBack();
        return;
    }
    // Started on the socket's own worker, which runs all that follows.
    asio::post(executor, [farewell] { farewell->Start(); });
}

}  // namespace

void SayFarewell(tcp::socket socket, std::vector<std::uint8_t> lastWords,
                 const FarewellCount& inProgress) {
    if (TakeFarewellPlace(socket, inProgress)) {
        StartFarewell(std::move(socket), std::move(lastWords), inProgress);
    }
}

void RefuseSealed(tcp::socket client, seal::LinkSealer sealer, const FarewellCount& inProgress) {
    if (!TakeFarewellPlace(client, inProgress)) {
        return;
    }
    // The key exchange is made only within the bound.
    if (sealer.Answer() || SealRefusal(sealer)) {
        inProgress->GiveBack();
        std::error_code ignored;
        client.close(ignored);
        return;
    }
    StartFarewell(std::move(client), sealer.TakeOutput(), inProgress);
}
