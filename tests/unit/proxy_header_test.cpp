// The PROXY protocol header as a balancer sends it: what the reader takes,
// what it refuses and after how many bytes, that any split reads the same and
// leaves the connection's own bytes alone, and that the writer's headers read
// back as written.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relay/proxy/proxy_header.h"

namespace {

using proxy::Addresses;
using proxy::Command;
using proxy::HeaderReader;
using proxy::Refusal;
using namespace std::string_literals;

// Bytes as text: the v2 signature holds a NUL, so every case is a std::string.
std::string Bytes(const std::vector<std::uint8_t>& bytes) {
    // Copies the bytes by range, so NULs inside them are kept, which a C-string conversion would
    // cut at.
    return {bytes.begin(), bytes.end()};
}

// The s suffix makes the literal a std::string of its full length; without it the NUL would end
// the string early.
const std::string kSignature = "\r\n\r\n\0\r\nQUIT\n"s;

// A v2 header: signature, version and command, family, length, block.
std::string V2(std::uint8_t versionCommand, std::uint8_t family, const std::string& block) {
    std::string out = kSignature;
    out += static_cast<char>(versionCommand);
    out += static_cast<char>(family);
    // The block length goes as two bytes, high first: a 12-byte block gives 0x00 then 0x0C, and
    // 300 bytes gives 0x01 then 0x2C.
    out += static_cast<char>(block.size() >> 8);
    out += static_cast<char>(block.size() & 0xFF);
    return out + block;
}

// 192.0.2.1:56324 to 198.51.100.7:443, as a TCP4 block.
const std::string kV4Block = "\xC0\x00\x02\x01\xC6\x33\x64\x07\xDC\x04\x01\xBB"s;
// 2001:db8::1 port 1 to ::1 port 65535, as a TCP6 block.
const std::string kV6Block =
    "\x20\x01\x0D\xB8\0\0\0\0\0\0\0\0\0\0\0\x01"s + std::string(15, '\0') + "\x01\x00\x01\xFF\xFF"s;

// A TLV as the reader must skip it: one type byte, a two-byte length high first, then the value,
// so Tlv(0x04, "") is just the three head bytes.
std::string Tlv(std::uint8_t type, const std::string& value) {
    return std::string(1, static_cast<char>(type)) + static_cast<char>(value.size() >> 8) +
           static_cast<char>(value.size() & 0xFF) + value;
}

Addresses Pair(const char* source, std::uint16_t sourcePort, const char* destination,
               std::uint16_t destinationPort) {
    // Parse's result is dereferenced unchecked, so every address a case names must be one Parse
    // accepts.
    return {{*net::IpAddress::Parse(source), sourcePort},
            {*net::IpAddress::Parse(destination), destinationPort}};
}

// What a reader made of some bytes, fed `chunk` at a time (0: all at once).
struct Outcome {
    // The defaults are what Read leaves in fields that do not apply: an empty header unless done
    // and not_a_header unless refused, so outcomes from different splits compare field by field.
    HeaderReader::State state = HeaderReader::State::need_more;
    std::size_t used = 0;
    proxy::Header header;
    Refusal reason = Refusal::not_a_header;
};

// Feeds piece by piece and stops at the first piece the reader takes only part of, where it
// decided; used sums what it took. Example: a 40-byte header in chunks of 16 takes 16, 16, then 8
// of the third piece, so used is 40.
Outcome Read(const std::string& bytes, std::size_t chunk = 0) {
    HeaderReader reader;
    std::size_t used = 0;
    // With chunk 0 the whole input is one piece; for empty input step is 0 but the loop test fails
    // at once, so it cannot spin.
    const std::size_t step = chunk == 0 ? bytes.size() : chunk;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::string piece = bytes.substr(at, step);
        const std::size_t took = reader.Feed(piece);
        used += took;
        if (took < piece.size()) {
            break;
        }
    }
    const bool done = reader.Status() == HeaderReader::State::done;
    const bool refused = reader.Status() == HeaderReader::State::refused;
    // Result and Reason are read only in the state that gives them meaning.
    return {reader.Status(), used, done ? reader.Result() : proxy::Header{},
            refused ? reader.Reason() : Refusal::not_a_header};
}

// Bytes that follow every header; if the reader took any of them, used would exceed the header's
// size.
const std::string kAfter = "GET / HTTP/1.1\r\nHost: 192.168.0.11\r\n\r\n";

// One accepted header with the version, command and addresses the reader must report for it.
struct ValidCase {
    const char* name;
    std::string header;
    int version;
    std::optional<Addresses> addresses;  // none: LOCAL, UNKNOWN or no address given
    Command command;
};

std::vector<ValidCase> ValidCases() {
    // The longest textual IPv6 address: eight four-digit groups and seven colons, 39 characters.
    const std::string ffff39 = "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    // With ffff39 both ways and five-digit ports, the UNKNOWN line is 14 + 39 + 1 + 39 + 1 + 5 + 1
    // + 5 + 2 = 107 bytes, the most a v1 line may have, as the refused cases' 107-byte limit
    // shows.
    return {
        // The example line the protocol's text gives, before its HTTP request.
        {"v1 published example", "PROXY TCP4 192.168.0.1 192.168.0.11 56324 443\r\n", 1,
         Pair("192.168.0.1", 56324, "192.168.0.11", 443), Command::proxy},
        {"v1 longest TCP4", "PROXY TCP4 255.255.255.255 255.255.255.255 65535 65535\r\n", 1,
         Pair("255.255.255.255", 65535, "255.255.255.255", 65535), Command::proxy},
        {"v1 longest TCP6", "PROXY TCP6 " + ffff39 + " " + ffff39 + " 65535 65535\r\n", 1,
         Pair(ffff39.c_str(), 65535, ffff39.c_str(), 65535), Command::proxy},
        {"v1 TCP6 short forms, port 0", "PROXY TCP6 2001:DB8::A ::1 0 8080\r\n", 1,
         Pair("2001:db8::a", 0, "::1", 8080), Command::proxy},
        // A balancer with an IPv4 client on an IPv6 socket, or a mixed pair.
        {"v1 TCP6 mapped", "PROXY TCP6 ::ffff:10.0.0.1 2001:db8::2 1 2\r\n", 1,
         Pair("10.0.0.1", 1, "2001:db8::2", 2), Command::proxy},
        {"v1 UNKNOWN short", "PROXY UNKNOWN\r\n", 1, std::nullopt, Command::local},
        {"v1 UNKNOWN longest", "PROXY UNKNOWN " + ffff39 + " " + ffff39 + " 65535 65535\r\n", 1,
         std::nullopt, Command::local},
        {"v1 UNKNOWN ignores the rest", "PROXY UNKNOWN what\0ever \x01\xFF\r\n"s, 1, std::nullopt,
         Command::local},
        {"v2 PROXY TCP4", V2(0x21, 0x11, kV4Block), 2,
         Pair("192.0.2.1", 56324, "198.51.100.7", 443), Command::proxy},
        {"v2 PROXY TCP4, TLVs skipped",
         V2(0x21, 0x11,
            kV4Block + Tlv(0x01, "h2") + Tlv(0x04, "") + Tlv(0x03, "\0\0\0\0"s) +
                Tlv(0xE0, std::string(300, 'x'))),
         2, Pair("192.0.2.1", 56324, "198.51.100.7", 443), Command::proxy},
        {"v2 PROXY TCP6", V2(0x21, 0x21, kV6Block), 2, Pair("2001:db8::1", 1, "::1", 65535),
         Command::proxy},
        {"v2 PROXY TCP6, TLV", V2(0x21, 0x21, kV6Block + Tlv(0x05, "id")), 2,
         Pair("2001:db8::1", 1, "::1", 65535), Command::proxy},
        {"v2 LOCAL", V2(0x20, 0x00, ""), 2, std::nullopt, Command::local},
        // LOCAL's block is skipped, never read, whatever its family says.
        {"v2 LOCAL with a block", V2(0x20, 0x11, kV4Block + "junk"), 2, std::nullopt,
         Command::local},
        {"v2 LOCAL at the longest", V2(0x20, 0x00, std::string(proxy::kMaxV2Length, 'x')), 2,
         std::nullopt, Command::local},
        // Combinations a TCP relay does not take fall back to the real endpoints.
        {"v2 PROXY UNSPEC", V2(0x21, 0x00, "anything"), 2, std::nullopt, Command::proxy},
        {"v2 PROXY UDP4", V2(0x21, 0x12, kV4Block), 2, std::nullopt, Command::proxy},
        {"v2 PROXY UNIX stream", V2(0x21, 0x31, std::string(216, '/') + Tlv(0x04, "")), 2,
         std::nullopt, Command::proxy},
    };
}

// used and header.length must both equal the header's own size, so the reader stops right at its
// end and takes none of kAfter.
TEST(ProxyHeaderReader, TakesValidHeadersAndLeavesWhatFollows) {
    for (const ValidCase& c : ValidCases()) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Read(c.header + kAfter);
        ASSERT_EQ(outcome.state, HeaderReader::State::done);
        EXPECT_EQ(outcome.used, c.header.size());
        EXPECT_EQ(outcome.header.length, c.header.size());
        EXPECT_EQ(outcome.header.version, c.version);
        EXPECT_EQ(outcome.header.command, c.command);
        EXPECT_EQ(outcome.header.addresses, c.addresses);
    }
}

TEST(ProxyHeaderReader, NeedsMoreUntilTheLastByte) {
    for (const ValidCase& c : ValidCases()) {
        SCOPED_TRACE(c.name);
        HeaderReader reader;
        // All but the last byte, even the final LF of a v1 line, must be taken whole without a
        // decision.
        EXPECT_EQ(reader.Feed(c.header.substr(0, c.header.size() - 1)), c.header.size() - 1);
        EXPECT_EQ(reader.Status(), HeaderReader::State::need_more);
        // The last byte completes the header, and only that byte of the piece is taken.
        EXPECT_EQ(reader.Feed(c.header.substr(c.header.size() - 1) + kAfter), 1U);
        EXPECT_EQ(reader.Status(), HeaderReader::State::done);
        EXPECT_EQ(reader.Feed(kAfter), 0U);  // done takes nothing more
    }
}

// An input the reader must refuse, with its reason and the exact count of bytes consumed when it
// does.
struct RefusedCase {
    const char* name;
    std::string bytes;
    Refusal reason;
    std::size_t decidedAfter;  // bytes it took to know
};

std::vector<RefusedCase> RefusedCases() {
    // This prefix is 27 bytes, so cases built on it count from there: in "port too big" the bytes
    // 65536, a space, 2 and CRLF end at 36, where it is refused, so port values are judged once
    // the line is whole.
    const std::string v1 = "PROXY TCP4 1.2.3.4 5.6.7.8 ";
    // The signature plus version-command 0x21 and family 0x11; the two length bytes after it end
    // at byte 16, where length errors are decided without waiting for the block.
    const std::string fixedV4 = kSignature + "\x21\x11"s;
    // Keyword and character errors are decided at the offending byte, such as 10 for the 5 of TCP5
    // or 19 for a zone's %, but field layout only at the line's end: the double-space line is 33
    // bytes long and refused at 33.
    return {
        // Other protocols, told apart at their first differing byte.
        {"HTTP", "GET / HTTP/1.1\r\n", Refusal::not_a_header, 1},
        {"TLS", "\x16\x03\x01\x02\x00"s, Refusal::not_a_header, 1},
        {"HTTP POST", "POST / HTTP/1.1\r\n", Refusal::not_a_header, 2},
        {"almost PROXY", "PROXZ TCP4", Refusal::not_a_header, 5},
        {"tab after PROXY", "PROXY\tTCP4 ", Refusal::bad_v1_line, 6},
        {"lower-case keyword", "PROXY tcp4 ", Refusal::bad_v1_line, 7},
        {"unknown keyword", "PROXY TCP5 1.2.3.4", Refusal::bad_v1_line, 10},
        {"keyword run on", "PROXY UNKNOWNX\r\n", Refusal::bad_v1_line, 14},
        {"double space", "PROXY TCP4  1.2.3.4 5.6.7.8 1 2\r\n", Refusal::bad_v1_line, 33},
        {"trailing space", v1 + "1 2 \r\n", Refusal::bad_v1_line, 33},
        {"missing port", "PROXY TCP4 1.2.3.4 5.6.7.8 1\r\n", Refusal::bad_v1_line, 30},
        {"octal-looking address", "PROXY TCP4 010.2.3.4 5.6.7.8 1 2\r\n", Refusal::bad_v1_line, 34},
        {"leading zero port", v1 + "01 2\r\n", Refusal::bad_v1_line, 33},
        {"port too big", v1 + "65536 2\r\n", Refusal::bad_v1_line, 36},
        {"IPv6 in TCP4", "PROXY TCP4 ::1 5.6.7.8 1 2\r\n", Refusal::bad_v1_line, 28},
        {"IPv4 in TCP6", "PROXY TCP6 1.2.3.4 ::1 1 2\r\n", Refusal::bad_v1_line, 28},
        {"five hex digits", "PROXY TCP6 1:2:3:4:5:6:7:12345 ::1 1 2\r\n", Refusal::bad_v1_line, 40},
        {"two double colons", "PROXY TCP6 1::2::3 ::1 1 2\r\n", Refusal::bad_v1_line, 28},
        {"a letter outside hex", "PROXY TCP6 fe80::g", Refusal::bad_v1_line, 18},
        {"zone id", "PROXY TCP6 fe80::1%eth0", Refusal::bad_v1_line, 19},
        {"lone LF", v1 + "1 2\nGET", Refusal::bad_v1_line, 31},
        {"lone CR", v1 + "1 2\rGET", Refusal::bad_v1_line, 32},
        {"lone LF in UNKNOWN", "PROXY UNKNOWN a\nb\r\n", Refusal::bad_v1_line, 16},
        {"no CRLF in 107 bytes", "PROXY UNKNOWN " + std::string(100, 'a'), Refusal::too_long, 107},
        {"CR as the 107th byte", "PROXY UNKNOWN " + std::string(92, 'a') + "\r\n",
         Refusal::too_long, 107},
        {"v2 signature strays", "\r\n\r\n\x01"s, Refusal::bad_v2_signature, 5},
        {"CRLF then text", "\r\nGET", Refusal::bad_v2_signature, 3},
        {"v2 version 1", kSignature + "\x11\x11"s, Refusal::bad_v2_version, 13},
        {"v2 version 3", kSignature + "\x31\x11"s, Refusal::bad_v2_version, 13},
        {"v2 command 2", kSignature + "\x22\x11"s, Refusal::bad_v2_command, 13},
        {"v2 family 4", kSignature + "\x21\x41"s, Refusal::bad_v2_family, 14},
        {"v2 protocol 3", kSignature + "\x21\x13"s, Refusal::bad_v2_family, 14},
        {"v2 UNSPEC with STREAM", kSignature + "\x21\x01"s, Refusal::bad_v2_family, 14},
        {"v2 TCP4 block short", fixedV4 + "\x00\x0B"s + kV4Block, Refusal::bad_lengths, 16},
        {"v2 TCP6 block short", V2(0x21, 0x21, kV4Block), Refusal::bad_lengths, 16},
        {"v2 UNIX block short", V2(0x21, 0x31, kV6Block), Refusal::bad_lengths, 16},
        {"v2 TLV overruns", V2(0x21, 0x11, kV4Block + "\x01\x00\x05"s + "ab"), Refusal::bad_lengths,
         33},
        {"v2 TLV head cut", V2(0x21, 0x11, kV4Block + "\x01\x00"s), Refusal::bad_lengths, 30},
        {"v2 over the longest", fixedV4 + "\x10\x01"s, Refusal::too_long, 16},
        {"v2 length at most", fixedV4 + "\xFF\xFF"s, Refusal::too_long, 16},
    };
}

// Each case is followed by kAfter, yet used must equal decidedAfter, so a refusal consumes no byte
// past the one that settled it.
TEST(ProxyHeaderReader, RefusesAsSoonAsItKnows) {
    for (const RefusedCase& c : RefusedCases()) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = Read(c.bytes + kAfter);
        ASSERT_EQ(outcome.state, HeaderReader::State::refused);
        EXPECT_EQ(proxy::RefusalText(outcome.reason), proxy::RefusalText(c.reason));
        EXPECT_EQ(outcome.used, c.decidedAfter);
    }
}

// Every valid and refused input is read whole and then in chunks of 1, 2, 7 and 16 bytes; each
// split must match the whole read in state, bytes used, header and reason, so no decision depends
// on where a piece ends.
TEST(ProxyHeaderReader, AnySplitReadsTheSame) {
    std::vector<std::string> inputs;
    for (const ValidCase& c : ValidCases()) {
        inputs.push_back(c.header + kAfter);
    }
    for (const RefusedCase& c : RefusedCases()) {
        inputs.push_back(c.bytes + kAfter);
    }
    for (const std::string& input : inputs) {
        SCOPED_TRACE(testing::PrintToString(input));
        const Outcome whole = Read(input);
        for (std::size_t chunk : {1, 2, 7, 16}) {
            const Outcome split = Read(input, chunk);
            EXPECT_EQ(split.state, whole.state);
            EXPECT_EQ(split.used, whole.used);
            EXPECT_EQ(split.header.length, whole.header.length);
            EXPECT_EQ(split.header.addresses, whole.header.addresses);
            EXPECT_EQ(split.reason, whole.reason);
        }
    }
}

// The writer's bytes must equal the encodings the reader's cases use, so writer and reader agree
// on the v1 text, the TCP4 and TCP6 blocks and the two-byte length.
TEST(ProxyHeaderWriter, WritesWhatTheProtocolShows) {
    EXPECT_EQ(Bytes(proxy::WriteHeader(proxy::Version::v1,
                                       Pair("192.168.0.1", 56324, "192.168.0.11", 443))),
              "PROXY TCP4 192.168.0.1 192.168.0.11 56324 443\r\n");
    EXPECT_EQ(Bytes(proxy::WriteHeader(proxy::Version::v2,
                                       Pair("192.0.2.1", 56324, "198.51.100.7", 443))),
              V2(0x21, 0x11, kV4Block));
    EXPECT_EQ(Bytes(proxy::WriteHeader(proxy::Version::v2, Pair("2001:db8::1", 1, "::1", 65535))),
              V2(0x21, 0x21, kV6Block));
    // A mixed pair goes as IPv6, the IPv4 address mapped.
    EXPECT_EQ(Bytes(proxy::WriteHeader(proxy::Version::v1, Pair("10.0.0.1", 1, "2001:db8::2", 2))),
              "PROXY TCP6 ::ffff:10.0.0.1 2001:db8::2 1 2\r\n");
    // Here the IPv4 destination goes in a v2 TCP6 block as ten zero bytes, two 0xFF bytes and its
    // four bytes, between the source address and the ports taken from kV6Block.
    EXPECT_EQ(
        Bytes(proxy::WriteHeader(proxy::Version::v2, Pair("2001:db8::1", 1, "127.0.0.1", 65535))),
        V2(0x21, 0x21,
           kV6Block.substr(0, 16) + std::string(10, '\0') + "\xFF\xFF\x7F\0\0\x01"s +
               kV6Block.substr(32)));
}

// The pairs include all-zero and all-ones addresses and ports, a mixed pair in each order, and a
// link-local address; each must read back unchanged through both versions.
TEST(ProxyHeaderWriter, ReadsBackAsWritten) {
    const Addresses pairs[] = {
        Pair("127.0.0.1", 40000, "127.0.0.2", 8080),
        Pair("0.0.0.0", 0, "255.255.255.255", 65535),
        Pair("::1", 1, "2001:db8:0:1:2:3:4:5", 2),
        Pair("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", 65535, "::", 0),
        Pair("10.0.0.1", 3, "fe80::1", 4),
        Pair("2001:db8::9", 5, "192.0.2.9", 6),
    };
    for (const Addresses& pair : pairs) {
        for (proxy::Version version : {proxy::Version::v1, proxy::Version::v2}) {
            SCOPED_TRACE(pair.source.address.ToString() + " " +
                         pair.destination.address.ToString() + " v" +
                         std::to_string(static_cast<int>(version)));
            const std::string written = Bytes(proxy::WriteHeader(version, pair));
            const Outcome outcome = Read(written + kAfter);
            ASSERT_EQ(outcome.state, HeaderReader::State::done);
            EXPECT_EQ(outcome.used, written.size());
            EXPECT_EQ(outcome.header.version, static_cast<int>(version));
            EXPECT_EQ(outcome.header.command, Command::proxy);
            EXPECT_EQ(outcome.header.addresses, pair);
            // The v2 bound of 52 is the 16 fixed bytes plus a TCP6 block of two 16-byte addresses
            // and two 2-byte ports.
            EXPECT_LE(written.size(),
                      version == proxy::Version::v1 ? proxy::kMaxV1Length : std::size_t{52});
        }
    }
}

}  // namespace
