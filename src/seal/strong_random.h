// Bytes from libgcrypt's strong random source, for what must not be guessed
// (a resumable connection's token).
#pragma once

#include <cstddef>
#include <cstdint>

namespace seal {

void FillStrongRandom(std::uint8_t* bytes, std::size_t size);

}  // namespace seal
