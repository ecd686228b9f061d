// Where a Server-mode relay finds a connection by the token it gave for its
// resume, across all its threads. A token is half a name the book looks up
// and half a secret it compares in constant time, so how long a look-up
// takes tells a guesser nothing of the secret. A token is good once: taken
// for a resume, it is back in the book only if that resume is refused, and a
// second resume with it meanwhile finds nothing.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "relay/resume/resume_record.h"
#include "seal/strong_random.h"

namespace resume {

template <class Handle>
class TokenBook {
  public:
    // A new token for the connection `handle` names.
    Token Issue(Handle handle) {
        Token token;
        std::lock_guard<std::mutex> lock(m_mutex);
        do {
            seal::FillStrongRandom(token.data(), token.size());
        } while (m_entries.count(NameOf(token)) != 0);
        m_entries.emplace(NameOf(token), Entry{SecretOf(token), std::move(handle)});
        return token;
    }

    // The connection the token names, taken out of the book; none when it
    // names none.
    std::optional<Handle> Take(const Token& token) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_entries.find(NameOf(token));
        if (found == m_entries.end() || !SameSecret(found->second.secret, SecretOf(token))) {
            return std::nullopt;
        }
        Handle handle = std::move(found->second.handle);
        m_entries.erase(found);
        return handle;
    }

    // Puts back a token taken for a resume that was refused.
    void Return(const Token& token, Handle handle) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.emplace(NameOf(token), Entry{SecretOf(token), std::move(handle)});
    }

    // The connection ended: its token names nothing from now on.
    void Withdraw(const Token& token) {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_entries.find(NameOf(token));
        if (found != m_entries.end() && SameSecret(found->second.secret, SecretOf(token))) {
            m_entries.erase(found);
        }
    }

    std::size_t Size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries.size();
    }

  private:
    static constexpr std::size_t kHalf = kTokenSize / 2;
    using Half = std::array<std::uint8_t, kHalf>;

    static Half NameOf(const Token& token) {
        Half half;
        std::copy(token.begin(), token.begin() + kHalf, half.begin());
        return half;
    }
    static Half SecretOf(const Token& token) {
        Half half;
        std::copy(token.begin() + kHalf, token.end(), half.begin());
        return half;
    }
    static bool SameSecret(const Half& a, const Half& b) {
        std::uint8_t difference = 0;
        for (std::size_t i = 0; i < kHalf; ++i) {
            difference |= static_cast<std::uint8_t>(a[i] ^ b[i]);
        }
        return difference == 0;
    }

    struct Entry {
        Half secret;
        Handle handle;
    };
    mutable std::mutex m_mutex;
    std::map<Half, Entry> m_entries;
};

}  // namespace resume
