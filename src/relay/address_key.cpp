/*
 * Builds the key the per-address bounds count by. Byte 0 keeps the families apart, 0 for IPv4 and
 * 6 for IPv6, and the bytes after it hold the counted address bits.
 */
#include "relay/address_key.h"

#include <algorithm>

namespace {

constexpr int kIpv6CountedBits = 64;

}  // namespace

AddressKey AddressKeyOf(const net::IpAddress& address) {
    AddressKey key{};
    if (address.IsV4()) {
        const std::uint32_t v4 = address.V4();
        // Most significant byte first, with bytes 5 to 16 left zero.
        key[1] = static_cast<std::uint8_t>(v4 >> 24);
        key[2] = static_cast<std::uint8_t>(v4 >> 16);
        key[3] = static_cast<std::uint8_t>(v4 >> 8);
        key[4] = static_cast<std::uint8_t>(v4);
        return key;
    }
    key[0] = 6;
    // Masking to the /64 zeroes the host half, so every address in one /64 yields the same key.
    const net::IpRange network = net::IpRange::Of(address, kIpv6CountedBits);
    const net::IpAddress::V6Bytes& v6 = network.Network().V6();
    std::copy(v6.begin(), v6.end(), key.begin() + 1);
    return key;
}
