// Where libgcrypt comes from. Linux links it as usual. On Windows its two
// DLLs lie beside the program and are imported lazily (delay-loaded): a
// program whose settings hold no link key starts and runs without them, and
// one with a key loads them here, from its own folder, before anything calls
// into the library.
#pragma once

#include <optional>
#include <string>

namespace seal {

// The libraries, by the names the Windows programs import them under.
inline constexpr char kGcryptDllName[] = "libgcrypt-20.dll";
inline constexpr char kGpgErrorDllName[] = "libgpg-error-0.dll";
// gcry_ecc_mul_point, the X25519 entry point, came with 1.9.
inline constexpr char kMinimumGcryptVersion[] = "1.9.0";

// Makes the library callable: on Windows loads both DLLs from the folder of
// the running program (never from the search path), where they stay loaded
// for the life of the process. Returns one line saying what is wrong and how
// to mend it when they cannot be used: missing, built for the other
// processor, or too old. Elsewhere it returns nothing. Called through
// PrepareGcrypt, which calls it again after a failure (the user may have put
// the files in place since) and never after a success.
std::optional<std::string> LoadGcryptLibrary();

}  // namespace seal
