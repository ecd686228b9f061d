// The PROXY protocol header (versions 1 and 2, as HAProxy publishes them)
// that a layer-4 balancer puts before a connection's first byte, read and
// written without I/O: the caller feeds the first bytes it receives and
// passes on only what follows the header.
//
// What the reader accepts:
// - Version 1: one line of at most 107 bytes ending in CRLF, fields split by
//   single spaces. "TCP4" takes dotted addresses (four decimal parts, no
//   leading zeros); "TCP6" takes IPv6 text (1 to 4 hex digits a group, one
//   "::" at most, a dotted tail as in "::ffff:10.0.0.1"). Ports are decimal,
//   0 to 65535, no leading zeros. "UNKNOWN" may be followed by anything up to
//   the CRLF, which is ignored. A lone CR or LF refuses the line.
// - Version 2: the 12-byte signature, version 2, command LOCAL or PROXY, one
//   of the seven family/protocol bytes the protocol defines, and a length of
//   at most kMaxV2Length. PROXY over TCP4 or TCP6 gives its addresses; TLVs
//   after them are skipped but must fill the rest exactly. PROXY over UDP,
//   UNIX or UNSPEC gives no address: the protocol asks a receiver that does
//   not take a combination to fall back to the real endpoints, not to drop
//   the connection (a balancer may itself accept on a UNIX socket).
//   LOCAL ignores its address block, whatever its length.
//
// An IPv4-mapped IPv6 address comes out as IPv4 (net::IpAddress keeps it so),
// which is also how the writer's mixed-family pair reads back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/ip_address.h"

namespace proxy {

enum class Command {
    local,  // no address given: use the connection's own (v2 LOCAL, v1 UNKNOWN)
    proxy,  // relayed on behalf of the source below
};

struct Endpoint {
    net::IpAddress address;
    std::uint16_t port = 0;

    bool operator==(const Endpoint& other) const {
        return address == other.address && port == other.port;
    }
};

struct Addresses {
    Endpoint source;       // the client the balancer accepted
    Endpoint destination;  // where that client connected to

    bool operator==(const Addresses& other) const {
        return source == other.source && destination == other.destination;
    }
};

struct Header {
    int version = 0;         // 1 or 2
    std::size_t length = 0;  // bytes of the header on the wire
    Command command = Command::local;
    // Only for PROXY over TCP4 or TCP6.
    std::optional<Addresses> addresses;
};

enum class Refusal {
    not_a_header,      // the first bytes are neither "PROXY" nor the v2 signature
    bad_v1_line,       // "PROXY" then something the v1 line does not allow
    bad_v2_signature,  // began with the v2 signature's CR but strayed from it
    bad_v2_version,    // a version other than 2
    bad_v2_command,    // neither LOCAL nor PROXY
    bad_v2_family,     // a family/protocol byte the protocol does not define
    bad_lengths,       // an address block or a TLV that does not fit its length
    too_long,          // no CRLF in 107 bytes, or a v2 length over kMaxV2Length
};

// For logs: "not a header", "bad v1 line", ...
std::string_view RefusalText(Refusal refusal);

// The longest v1 line, CRLF included.
inline constexpr std::size_t kMaxV1Length = 107;
// The v2 fixed part: signature, version and command, family, length.
inline constexpr std::size_t kV2FixedLength = 16;
// The most a v2 header may hold past its fixed part. The addresses take at
// most 216 bytes and the TLVs the protocol registers (ALPN, authority, unique
// id, TLS details) well under a kilobyte together; the reader keeps the
// header until it is whole, so this bounds what an unproven peer makes each
// connection hold.
inline constexpr std::size_t kMaxV2Length = 4096;

class HeaderReader {
  public:
    enum class State { need_more, done, refused };

    // Takes the bytes that follow those fed before, in any split. Returns how
    // many of them it used: all while it needs more, only up to the header's
    // last byte once done (the rest is the connection's own data), and up to
    // the byte that decided a refusal. After done or refused it uses nothing.
    std::size_t Feed(const std::uint8_t* data, std::size_t size);
    std::size_t Feed(std::string_view bytes) {
        return Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    }

    State Status() const { return state_; }
    // Only when done.
    const Header& Result() const { return header_; }
    // Only when refused.
    Refusal Reason() const { return refusal_; }

  private:
    // Each takes the byte just appended to buffer_.
    void StepV1();
    void StepV2();
    void FinishV1();
    void FinishV2();
    void Refuse(Refusal refusal);

    State state_ = State::need_more;
    std::vector<std::uint8_t> buffer_;
    std::size_t v2_total_ = 0;  // known once the fixed part is in
    Header header_;
    Refusal refusal_ = Refusal::not_a_header;
};

enum class Version { v1 = 1, v2 = 2 };

// A PROXY header for TCP from source to destination. When one address is
// IPv4 and the other IPv6, the IPv4 one goes as its IPv4-mapped IPv6 form
// (TCP6, or TCP over IPv6): the protocol prefers a filled header to v1's
// UNKNOWN or v2's LOCAL, and the mapped form loses nothing.
std::vector<std::uint8_t> WriteHeader(Version version, const Addresses& addresses);

}  // namespace proxy
