// libgcrypt must be set up once per process before any other call into it.
#pragma once

#include <optional>
#include <string>

namespace seal {

// Makes libgcrypt ready for the seal: loads it where it is loaded on demand
// (Windows), checks its version and initialises it, once per process. Returns
// one line saying what is wrong when it cannot be used; a failure is tried
// again on the next call. Thread-safe.
std::optional<std::string> PrepareGcrypt();

// The same for code that cannot go on without it: throws std::runtime_error
// with that line. Every call into libgcrypt is preceded by this one.
void EnsureGcryptReady();

}  // namespace seal
