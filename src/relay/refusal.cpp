/*
 * Builds the refusal text as it goes out, plain or mapped, and seals it on a sealed link, followed
 * by the end marker.
 */
#include "relay/refusal.h"

#include <cstdint>

namespace {

constexpr char kRefusal[] = "too many connection\r\n";

}  // namespace

std::string RefusalBytes(EncodeMode mode) {
    // sizeof counts the terminating null, so subtracting one keeps it off the wire.
    std::string bytes(kRefusal, sizeof kRefusal - 1);
    if (mode == EncodeMode::Server) {
        EncodePacket(bytes.data(), static_cast<int>(bytes.size()));
    }
    return bytes;
}

std::optional<seal::LinkError> SealRefusal(seal::LinkSealer& link) {
    const std::string text = RefusalBytes(EncodeMode::None);
    // A failed Seal returns at once, without the end marker.
    if (const auto error =
            link.Seal({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()})) {
        return error;
    }
    return link.SealEnd();
}
