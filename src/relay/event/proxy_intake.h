// A connection from a peer trusted to send a PROXY header (a balancer),
// before it is a client: its header is read, and nothing more, within a
// deadline. It holds no share and no place of an address's cap meanwhile:
// the address to count is not known yet. Only the header's own bytes leave
// the socket (each read is a peek, then a receive of what the reader used),
// so whatever follows it stays there as the client's first bytes.
#pragma once

#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "relay/proxy/proxy_header.h"

class ProxyIntake : public std::enable_shared_from_this<ProxyIntake> {
  public:
    using tcp = asio::ip::tcp;

    enum class Outcome {
        Proxied,  // relayed for a client; its addresses when the header gave them
        Local,    // the balancer's own connection (v2 LOCAL, v1 UNKNOWN): a health check
        Failed,   // no valid header before the deadline, the end of stream or an error
    };
    struct Result {
        Outcome outcome = Outcome::Failed;
        std::optional<proxy::Addresses> addresses;
    };
    // Called once, on the socket's thread, with the socket back.
    using Done = std::function<void(tcp::socket socket, const Result& result)>;

    // Begins the read; the intake keeps itself alive until it is done.
    static void Start(tcp::socket socket, std::chrono::milliseconds deadline, Done done);

    ProxyIntake(tcp::socket socket, Done done);

  private:
    void Wait();
    void Read();
    void Finish(Outcome outcome);

    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    proxy::HeaderReader m_reader;
    Done m_done;
    bool m_finished = false;
};
