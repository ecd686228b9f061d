/*
 * Fills a caller's buffer with libgcrypt strong random bytes, readying libgcrypt first.
 */
#include "seal/strong_random.h"

#include <gcrypt.h>

#include "seal/gcrypt_init.h"

namespace seal {

void FillStrongRandom(std::uint8_t* bytes, std::size_t size) {
    EnsureGcryptReady();
    gcry_randomize(bytes, size, GCRY_STRONG_RANDOM);
}

}  // namespace seal
