#include "seal/cipher_state.h"

#include <gcrypt.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "seal/gcrypt_init.h"

namespace seal {
namespace {

constexpr std::uint64_t kReservedNonce = ~std::uint64_t{0};

// ChaCha20-Poly1305 contexts, each keyed for one message at a time and
// rekeyed with zeros after it, shared by every key of the process. A message
// takes one and gives it back, so there are only as many as messages were
// ever sealed or opened at once. They are never closed: a context closed as
// a thread or the process ends may outlive the library's own teardown.
class CipherPool {
  public:
    gcry_cipher_hd_t Take() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                gcry_cipher_hd_t handle = m_free.back();
                m_free.pop_back();
                return handle;
            }
        }
        gcry_cipher_hd_t handle = nullptr;
        if (gcry_cipher_open(&handle, GCRY_CIPHER_CHACHA20, GCRY_CIPHER_MODE_POLY1305, 0) != 0) {
            throw std::runtime_error("libgcrypt has no ChaCha20-Poly1305");
        }
        return handle;
    }
    void Give(gcry_cipher_hd_t handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(handle);
    }

  private:
    std::mutex m_mutex;
    std::vector<gcry_cipher_hd_t> m_free;
};

CipherPool& Pool() {
    static CipherPool* const pool = new CipherPool;  // never destroyed, see above
    return *pool;
}

// One message's context, keyed with the message's key, nonce and associated
// data; back to the pool with a zero key when the message is done.
class KeyedCipher {
  public:
    KeyedCipher(const CipherKey& key, std::uint64_t nonce, Bytes ad) : handle_(Pool().Take()) {
        // ChaChaPoly's 96-bit nonce: 32 zero bits, then n little-endian.
        std::uint8_t iv[12] = {};
        for (int i = 0; i < 8; ++i) {
            iv[4 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
        }
        ok_ = gcry_cipher_setkey(handle_, key.data(), key.size()) == 0 &&
              gcry_cipher_setiv(handle_, iv, sizeof iv) == 0 &&
              (ad.size == 0 || gcry_cipher_authenticate(handle_, ad.data, ad.size) == 0);
    }
    ~KeyedCipher() {
        const CipherKey zero;
        gcry_cipher_setkey(handle_, zero.data(), zero.size());
        Pool().Give(handle_);
    }
    KeyedCipher(const KeyedCipher&) = delete;
    KeyedCipher& operator=(const KeyedCipher&) = delete;

    bool Ok() const { return ok_; }
    gcry_cipher_hd_t Handle() const { return handle_; }

  private:
    gcry_cipher_hd_t handle_;
    bool ok_ = false;
};

}  // namespace

CipherState::~CipherState() {
    Close();
}

CipherState::CipherState(CipherState&& other) noexcept
    : key_(other.key_), has_key_(other.has_key_), nonce_(other.nonce_) {
    other.Close();
}

CipherState& CipherState::operator=(CipherState&& other) noexcept {
    if (this != &other) {
        key_ = other.key_;
        has_key_ = other.has_key_;
        nonce_ = other.nonce_;
        other.Close();
    }
    return *this;
}

void CipherState::Close() {
    Wipe(key_.data(), key_.size());
    has_key_ = false;
}

void CipherState::InitializeKey(const CipherKey& key) {
    EnsureGcryptReady();
    Pool().Give(Pool().Take());  // a library without ChaCha20-Poly1305 fails here, not on a message
    key_ = key;
    has_key_ = true;
    nonce_ = 0;
}

CipherResult CipherState::EncryptWithAd(Bytes ad, Bytes plaintext, std::vector<std::uint8_t>& out) {
    if (!HasKey()) {
        out.insert(out.end(), plaintext.data, plaintext.data + plaintext.size);
        return CipherResult::ok;
    }
    if (nonce_ == kReservedNonce) {
        return CipherResult::nonce_exhausted;
    }
    const std::size_t start = out.size();
    out.resize(start + plaintext.size + kTagSize);
    std::uint8_t* sealed = out.data() + start;
    bool ok = false;
    {
        const KeyedCipher keyed(key_, nonce_, ad);
        const gcry_cipher_hd_t handle = keyed.Handle();
        ok = keyed.Ok() &&
             (plaintext.size == 0 || gcry_cipher_encrypt(handle, sealed, plaintext.size,
                                                         plaintext.data, plaintext.size) == 0) &&
             gcry_cipher_gettag(handle, sealed + plaintext.size, kTagSize) == 0;
    }
    if (!ok) {
        out.resize(start);
        throw std::runtime_error("ChaCha20-Poly1305 encryption failed");
    }
    ++nonce_;
    return CipherResult::ok;
}

CipherResult CipherState::DecryptWithAd(Bytes ad, Bytes ciphertext,
                                        std::vector<std::uint8_t>& out) {
    if (!HasKey()) {
        out.insert(out.end(), ciphertext.data, ciphertext.data + ciphertext.size);
        return CipherResult::ok;
    }
    if (nonce_ == kReservedNonce) {
        return CipherResult::nonce_exhausted;
    }
    if (ciphertext.size < kTagSize) {
        return CipherResult::failed;
    }
    const std::size_t length = ciphertext.size - kTagSize;
    const std::size_t start = out.size();
    out.resize(start + length);
    std::uint8_t* plain = out.data() + start;
    bool ok = false;
    {
        const KeyedCipher keyed(key_, nonce_, ad);
        const gcry_cipher_hd_t handle = keyed.Handle();
        ok = keyed.Ok() &&
             (length == 0 ||
              gcry_cipher_decrypt(handle, plain, length, ciphertext.data, length) == 0) &&
             gcry_cipher_checktag(handle, ciphertext.data + length, kTagSize) == 0;
    }
    if (!ok) {
        // Plaintext of a forged message must not linger where a caller might read it.
        Wipe(plain, length);
        out.resize(start);
        return CipherResult::failed;
    }
    ++nonce_;
    return CipherResult::ok;
}

}  // namespace seal
