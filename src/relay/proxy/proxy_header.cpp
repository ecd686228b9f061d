/*
 * Reads a PROXY header one byte at a time and writes one for a source and destination pair. Feed
 * appends each byte to buffer_ and passes it to StepV1 or StepV2, chosen by the buffer's first
 * byte. These check each new byte against the bytes before it and refuse at the first one that
 * cannot belong. The v1 line's LF, or reaching the v2 total length, hands the whole buffer to
 * FinishV1 or FinishV2, which fill header_. Refuse clears header_ and stops Feed. WriteHeader uses
 * the IPv6 form when either address is IPv6, then builds the v1 line or the v2 bytes.
 */
#include "relay/proxy/proxy_header.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/decimal_text.h"

namespace proxy {
namespace {

constexpr std::string_view kV1Magic = "PROXY";
// Compared one byte at a time in StepV2; its first byte is also what makes Feed read a buffer as
// v2.
constexpr std::array<std::uint8_t, 12> kV2Signature = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                                       0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};
// The high nibble of the thirteenth byte; the low nibble holds the command, LOCAL or PROXY.
constexpr std::uint8_t kV2VersionBits = 0x20;
constexpr std::uint8_t kV2Local = 0x00;
constexpr std::uint8_t kV2Proxy = 0x01;
// Family/protocol bytes: the high nibble is the address family and the low nibble the transport,
// as the UDP cases below show.
constexpr std::uint8_t kV2TcpOverV4 = 0x11;
constexpr std::uint8_t kV2TcpOverV6 = 0x21;
// The v2 length field: bytes 15 and 16, network order.
constexpr std::size_t kV2LengthAt = 14;
constexpr std::size_t kTlvHeadLength = 3;  // type, then a two-byte length

// What may follow "PROXY " as far as the keyword goes: a line whose start
// fits none of these is refused at once rather than at its CRLF.
constexpr std::string_view kV1Keywords[] = {"TCP4 ", "TCP6 ", "UNKNOWN ", "UNKNOWN\r"};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// True while afterMagic could still become, or already begins with, a keyword: "TC" is a prefix of
// "TCP4 " and "TCP4 10.0" starts with it, so both pass, while "TCP5" fits none and is refused at
// its fifth byte.
bool KeywordMayFollow(std::string_view afterMagic) {
    for (std::string_view keyword : kV1Keywords) {
        // A short text must be a prefix of the keyword and a longer one must begin with it;
        // "UNKNOWN\r" lets a bare "UNKNOWN" line pass its CR.
        const bool fits = afterMagic.size() <= keyword.size() ? StartsWith(keyword, afterMagic)
                                                              : StartsWith(afterMagic, keyword);
        if (fits) {
            return true;
        }
    }
    return false;
}

// Bytes a TCP4 or TCP6 line may hold besides its CRLF.
bool IsAddressLineByte(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
           c == ':' || c == ' ';
}

// The address block of each family/protocol byte the protocol defines, or
// nothing for one it does not.
std::optional<std::size_t> V2AddressLength(std::uint8_t family) {
    // StepV2 calls this on the fourteenth byte to refuse undefined families, so FinishV2 and the
    // length check can dereference its result later.
    switch (family) {
        case 0x00:  // UNSPEC
            return 0;
        case kV2TcpOverV4:
        case 0x12:  // UDP over IPv4
            return 12;
        case kV2TcpOverV6:
        case 0x22:  // UDP over IPv6
            return 36;
        case 0x31:  // UNIX stream
        case 0x32:  // UNIX datagram
            return 216;
        default:
            return std::nullopt;
    }
}

std::uint16_t BigEndian16(const std::uint8_t* bytes) {
    // Network order: the bytes 0x01, 0xBB give 443.
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

void PutBigEndian16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

// "0" to "65535", no leading zeros.
std::optional<std::uint16_t> ParsePort(std::string_view text) {
    const auto value = net::ParseDecimal(text, 5, 0xFFFF);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*value);
}

// A TCP4 field is dotted; a TCP6 one is IPv6 text (maybe with a dotted tail).
std::optional<net::IpAddress> ParseV1Address(std::string_view text, bool v6) {
    // A colon must appear exactly when the keyword was TCP6, so "TCP4 ::1 ..." is refused even
    // though its text is an address.
    if ((text.find(':') != std::string_view::npos) != v6) {
        return std::nullopt;
    }
    return net::IpAddress::Parse(text);
}

// "PROXY TCPn SRC DST SPORT DPORT", CRLF gone, split at single spaces.
std::optional<Addresses> ParseV1Addresses(std::string_view line) {
    std::string_view fields[6];
    for (std::size_t i = 0; i < 6; ++i) {
        const std::size_t space = line.find(' ');
        const bool last = i == 5;
        // Every field but the sixth must be followed by a space, and the sixth must have none, so
        // a line with five or seven fields is refused.
        if (last != (space == std::string_view::npos)) {
            return std::nullopt;
        }
        fields[i] = line.substr(0, space);
        // The sixth field takes what is left; the others drop themselves and their space.
        line.remove_prefix(last ? line.size() : space + 1);
    }
    // Lines that begin "UNKNOWN" never get here, and KeywordMayFollow refused every other keyword,
    // so fields[1] is "TCP4" or "TCP6".
    const bool v6 = fields[1] == "TCP6";
    const auto source = ParseV1Address(fields[2], v6);
    const auto destination = ParseV1Address(fields[3], v6);
    const auto sourcePort = ParsePort(fields[4]);
    const auto destinationPort = ParsePort(fields[5]);
    if (!source || !destination || !sourcePort || !destinationPort) {
        return std::nullopt;
    }
    return Addresses{{*source, *sourcePort}, {*destination, *destinationPort}};
}

// TLVs from `at` to `end` fill it exactly.
bool TlvsFit(const std::vector<std::uint8_t>& bytes, std::size_t at, std::size_t end) {
    // Walks type, length and value triples until one lands exactly on end. With at 0 and end 5, a
    // length of 2 ends at 5 and fits; a length of 3 fails.
    while (at < end) {
        if (end - at < kTlvHeadLength) {
            return false;
        }
        const std::size_t valueLength = BigEndian16(&bytes[at + 1]);
        at += kTlvHeadLength;
        // Compares what is left against the length, so at never passes end.
        if (end - at < valueLength) {
            return false;
        }
        at += valueLength;
    }
    return true;
}

net::IpAddress V4At(const std::uint8_t* bytes) {
    // The four bytes are read most significant first, in network order.
    return net::IpAddress::FromV4((std::uint32_t{bytes[0]} << 24) |
                                  (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
                                  std::uint32_t{bytes[3]});
}

net::IpAddress V6At(const std::uint8_t* bytes) {
    net::IpAddress::V6Bytes v6{};
    std::copy(bytes, bytes + v6.size(), v6.begin());
    return net::IpAddress::FromV6(v6);
}

// The 16 bytes of an address, IPv4 as its mapped form.
net::IpAddress::V6Bytes AsV6(const net::IpAddress& address) {
    if (!address.IsV4()) {
        return address.V6();
    }
    const std::uint32_t v4 = address.V4();
    return {0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0xFF,
            0xFF,
            static_cast<std::uint8_t>(v4 >> 24),
            static_cast<std::uint8_t>(v4 >> 16),
            static_cast<std::uint8_t>(v4 >> 8),
            static_cast<std::uint8_t>(v4)};
}

// IPv6 text as a TCP6 line takes it; IPv4 in its mapped form.
std::string V6Text(const net::IpAddress& address) {
    return address.IsV4() ? "::ffff:" + address.ToString() : address.ToString();
}

std::vector<std::uint8_t> WriteV1(const Addresses& addresses, bool v6) {
    const auto text = [v6](const net::IpAddress& address) {
        return v6 ? V6Text(address) : address.ToString();
    };
    const std::string line =
        std::string("PROXY ") + (v6 ? "TCP6 " : "TCP4 ") + text(addresses.source.address) + ' ' +
        text(addresses.destination.address) + ' ' + std::to_string(addresses.source.port) + ' ' +
        std::to_string(addresses.destination.port) + "\r\n";
    return {line.begin(), line.end()};
}

std::vector<std::uint8_t> WriteV2(const Addresses& addresses, bool v6) {
    std::vector<std::uint8_t> out(kV2Signature.begin(), kV2Signature.end());
    // Version 2 with PROXY; the writer never emits LOCAL.
    out.push_back(kV2VersionBits | kV2Proxy);
    out.push_back(v6 ? kV2TcpOverV6 : kV2TcpOverV4);
    // 12 is two 4-byte addresses and two 2-byte ports, 36 the same with 16-byte addresses; no TLVs
    // follow, so a header is 28 or 52 bytes.
    PutBigEndian16(out, v6 ? 36 : 12);
    // Source and then destination, and the ports after both, at the offsets FinishV2 reads them
    // from.
    for (const net::IpAddress& address :
         {addresses.source.address, addresses.destination.address}) {
        if (v6) {
            const auto bytes = AsV6(address);
            out.insert(out.end(), bytes.begin(), bytes.end());
        } else {
            const std::uint32_t v4 = address.V4();
            for (int shift = 24; shift >= 0; shift -= 8) {
                out.push_back(static_cast<std::uint8_t>(v4 >> shift));
            }
        }
    }
    PutBigEndian16(out, addresses.source.port);
    PutBigEndian16(out, addresses.destination.port);
    return out;
}

}  // namespace

// Gives "unknown" for any value outside the enum's cases.
std::string_view RefusalText(Refusal refusal) {
    switch (refusal) {
        case Refusal::not_a_header:
            return "not a header";
        case Refusal::bad_v1_line:
            return "bad v1 line";
        case Refusal::bad_v2_signature:
            return "bad v2 signature";
        case Refusal::bad_v2_version:
            return "bad v2 version";
        case Refusal::bad_v2_command:
            return "bad v2 command";
        case Refusal::bad_v2_family:
            return "bad v2 family";
        case Refusal::bad_lengths:
            return "bad lengths";
        case Refusal::too_long:
            return "too long";
    }
    return "unknown";
}

std::size_t HeaderReader::Feed(const std::uint8_t* data, std::size_t size) {
    std::size_t used = 0;
    // buffer_ is empty only before the first byte, because a refusal or a finish stops Feed and
    // leaves buffer_ as it was.
    if (buffer_.empty()) {
        buffer_.reserve(kMaxV1Length);  // the whole of most headers, grown once at most
    }
    // Taking one byte at a time lets the loop stop right after the header's last byte or the
    // refusing byte, so used never takes in the connection's own data.
    while (used < size && state_ == State::need_more) {
        buffer_.push_back(data[used++]);
        // The first byte settles the version for the whole header: the first byte of "PROXY" means
        // v1, the signature's first byte means v2, and anything else is refused at once.
        if (buffer_.front() == kV1Magic.front()) {
            StepV1();
        } else if (buffer_.front() == kV2Signature.front()) {
            StepV2();
        } else {
            Refuse(Refusal::not_a_header);
        }
    }
    return used;
}

void HeaderReader::StepV1() {
    // The bytes are viewed as characters so they can be compared with the text constants.
    const std::string_view text(reinterpret_cast<const char*>(buffer_.data()), buffer_.size());
    const std::size_t n = text.size();
    const char last = text.back();
    // Each of the first five bytes must match "PROXY" at its own position.
    if (n <= kV1Magic.size()) {
        if (last != kV1Magic[n - 1]) {
            Refuse(Refusal::not_a_header);
        }
        return;
    }
    if (n == kV1Magic.size() + 1) {
        if (last != ' ') {
            Refuse(Refusal::bad_v1_line);
        }
        return;
    }
    const std::string_view afterMagic = text.substr(kV1Magic.size() + 1);
    // n is at least 7 here, so text[n - 2] exists. An LF must follow a CR and a CR must be
    // followed by an LF, so "\n" alone or "\rX" is refused.
    const bool crBefore = text[n - 2] == '\r';
    // Past "TCPn ", only what addresses and ports are written with.
    const bool inAddresses = StartsWith(afterMagic, "TCP") && afterMagic.size() > 5;
    // The keyword is checked on every byte, so "PROXY TCPX" is refused at X. Bytes after "TCPn "
    // are limited to address characters, while an UNKNOWN line may take any byte.
    if (!KeywordMayFollow(afterMagic) || (crBefore != (last == '\n')) ||
        (inAddresses && last != '\r' && last != '\n' && !IsAddressLineByte(last))) {
        Refuse(Refusal::bad_v1_line);
    } else if (last == '\n') {
        FinishV1();
    } else if (n == kMaxV1Length) {
        Refuse(Refusal::too_long);
    }
}

void HeaderReader::FinishV1() {
    // Drops the CRLF, which StepV1 has already checked.
    const std::string_view line(reinterpret_cast<const char*>(buffer_.data()), buffer_.size() - 2);
    header_.version = 1;
    // Set before parsing; Refuse clears these again if the fields fail.
    header_.length = buffer_.size();
    // UNKNOWN carries no addresses and the rest of its line is ignored.
    if (StartsWith(line.substr(kV1Magic.size() + 1), "UNKNOWN")) {
        header_.command = Command::local;
        state_ = State::done;
        return;
    }
    header_.addresses = ParseV1Addresses(line);
    if (!header_.addresses) {
        Refuse(Refusal::bad_v1_line);
        return;
    }
    header_.command = Command::proxy;
    state_ = State::done;
}

void HeaderReader::StepV2() {
    const std::size_t n = buffer_.size();
    const std::uint8_t last = buffer_.back();
    // Each of the first twelve bytes must match the signature at its own position.
    if (n <= kV2Signature.size()) {
        if (last != kV2Signature[n - 1]) {
            Refuse(Refusal::bad_v2_signature);
        }
        return;
    }
    // Byte 13 holds the version in its high nibble and the command in its low nibble.
    if (n == kV2Signature.size() + 1) {
        if ((last & 0xF0) != kV2VersionBits) {
            Refuse(Refusal::bad_v2_version);
        } else if ((last & 0x0F) != kV2Local && (last & 0x0F) != kV2Proxy) {
            Refuse(Refusal::bad_v2_command);
        }
        return;
    }
    // Checked under LOCAL too, so the dereferences in the steps that follow always find a defined
    // family.
    if (n == kV2Signature.size() + 2) {
        if (!V2AddressLength(last)) {
            Refuse(Refusal::bad_v2_family);
        }
        return;
    }
    // Only once bytes 15 and 16 are in can the total length be known.
    if (n == kV2FixedLength) {
        const std::size_t length = BigEndian16(&buffer_[kV2LengthAt]);
        const bool proxy = (buffer_[12] & 0x0F) == kV2Proxy;
        if (length > kMaxV2Length) {
            Refuse(Refusal::too_long);
            return;
        }
        // Only PROXY must hold its whole address block: TCP over IPv4 with a length of 8 is
        // refused, while LOCAL may carry any length.
        if (proxy && length < *V2AddressLength(buffer_[13])) {
            Refuse(Refusal::bad_lengths);
            return;
        }
        // A length of 12 gives a total of 28. A length of 0 gives 16, and since there is no return
        // here, the check below finishes in the same call.
        v2_total_ = kV2FixedLength + length;
    }
    // v2_total_ stays 0 until the sixteenth byte, and n is at least 15 here, so this cannot match
    // early.
    if (n == v2_total_) {
        FinishV2();
    }
}

void HeaderReader::FinishV2() {
    header_.version = 2;
    header_.length = v2_total_;
    const std::uint8_t family = buffer_[13];
    // LOCAL leaves its address block and any TLVs unread.
    if ((buffer_[12] & 0x0F) == kV2Local) {
        header_.command = Command::local;
        state_ = State::done;
        return;
    }
    header_.command = Command::proxy;
    // StepV2 already refused every family this returns nothing for.
    const std::size_t addressLength = *V2AddressLength(family);
    // UNSPEC says nothing of its block's layout, so no TLV can be found in it.
    if (addressLength > 0 && !TlvsFit(buffer_, kV2FixedLength + addressLength, v2_total_)) {
        Refuse(Refusal::bad_lengths);
        return;
    }
    // TCP4 has its addresses at 0 and 4 and its ports at 8 and 10; TCP6 has them at 0 and 16,
    // ports at 32 and 34. UDP, UNIX and UNSPEC leave addresses empty.
    const std::uint8_t* block = &buffer_[kV2FixedLength];
    if (family == kV2TcpOverV4) {
        header_.addresses = Addresses{{V4At(block), BigEndian16(block + 8)},
                                      {V4At(block + 4), BigEndian16(block + 10)}};
    } else if (family == kV2TcpOverV6) {
        header_.addresses = Addresses{{V6At(block), BigEndian16(block + 32)},
                                      {V6At(block + 16), BigEndian16(block + 34)}};
    }
    state_ = State::done;
}

void HeaderReader::Refuse(Refusal refusal) {
    // Clears header_ so that Result holds nothing partial; the state change stops Feed.
    state_ = State::refused;
    refusal_ = refusal;
    header_ = Header{};
}

std::vector<std::uint8_t> WriteHeader(Version version, const Addresses& addresses) {
    // A single IPv6 address is enough to send both in IPv6 form, with the IPv4 one mapped.
    const bool v6 = !addresses.source.address.IsV4() || !addresses.destination.address.IsV4();
    return version == Version::v1 ? WriteV1(addresses, v6) : WriteV2(addresses, v6);
}

}  // namespace proxy
