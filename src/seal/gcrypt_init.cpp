#include "seal/gcrypt_init.h"

#include <gcrypt.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "seal/gcrypt_library.h"

namespace seal {
namespace {

std::optional<std::string> Initialise() {
    if (auto problem = LoadGcryptLibrary()) {
        return problem;
    }
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P)) {
        return std::nullopt;  // someone in this process did it already
    }
#ifndef _WIN32
    // The kernel's generator (getrandom), read afresh for every request. The
    // default one stirs a pool of its own and polls the system for entropy
    // on every cipher and hash it opens: sixty system calls per handshake.
    // Windows keeps the default, whose system type gathers slowly each time.
    gcry_control(GCRYCTL_SET_PREFERRED_RNG_TYPE, GCRY_RNG_TYPE_SYSTEM);
#endif
    if (gcry_check_version(kMinimumGcryptVersion) == nullptr) {
        return std::string("libgcrypt ") + gcry_check_version(nullptr) + " is too old; " +
               kMinimumGcryptVersion + " or later is needed";
    }
    // No secure memory. Its pool is small and fixed, locking it needs
    // privileges the relay does not keep, and a server with thousands of
    // links open would run it dry and fail connections. Our keys live in
    // ordinary memory that we wipe as soon as it is done with; keeping them
    // off swap is left to the host (encrypted or no swap).
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> PrepareGcrypt() {
    // Every handshake passes here: once ready, no lock is taken.
    static std::atomic<bool> ready{false};
    static std::mutex mutex;
    if (ready.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    const std::lock_guard<std::mutex> lock(mutex);
    if (ready.load(std::memory_order_relaxed)) {
        return std::nullopt;
    }
    auto problem = Initialise();
    ready.store(!problem, std::memory_order_release);
    return problem;
}

void EnsureGcryptReady() {
    if (auto problem = PrepareGcrypt()) {
        throw std::runtime_error(*problem);
    }
}

}  // namespace seal
