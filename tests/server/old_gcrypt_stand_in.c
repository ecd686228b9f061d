/* A stand-in for a libgcrypt-20.dll older than 1.9: it answers
   gcry_check_version as 1.8.9 does and lacks gcry_ecc_mul_point, the X25519
   call that came with 1.9. The relay must name it too old, not call into it. */
#include <stddef.h>
#include <string.h>

__declspec(dllexport) const char* gcry_check_version(const char* wanted) {
    static const char version[] = "1.8.9";
    /* Enough for the versions asked here: "1.9.0" is refused, none accepted. */
    return wanted == NULL || strcmp(wanted, version) <= 0 ? version : NULL;
}
