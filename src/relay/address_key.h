// What the per-address bounds count by: an IPv4 address alone, an IPv6
// address with its /64, which one subscriber usually holds whole, so a host
// cannot pass a bound by taking new addresses from its own network.
#pragma once

#include <array>
#include <cstdint>

#include "platform/ip_address.h"

using AddressKey = std::array<std::uint8_t, 17>;  // the family, then the counted bits

AddressKey AddressKeyOf(const net::IpAddress& address);
