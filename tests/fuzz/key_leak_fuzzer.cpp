// libFuzzer target: a link key planted in the config text at any place never
// shows in what the relay's config reader says about the text, nor in what a
// key file's reader says about it. The input's first 32 bytes are the key,
// the next two the place, the rest the text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_require.h"
#include "key_leak.h"
#include "seal/link_key.h"
#include "server/config/link_key_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = seal::kLinkKeySize + 2;
    if (size < kHead) {
        return 0;
    }
    seal::LinkKey key;
    std::copy(data, data + seal::kLinkKeySize, key.bytes.begin());
    std::string text(reinterpret_cast<const char*>(data) + kHead, size - kHead);
    const std::size_t place =
        (data[seal::kLinkKeySize] << 8U | data[seal::kLinkKeySize + 1]) % (text.size() + 1);
    text.insert(place, seal::FormatLinkKey(key));

    const std::string output = testing_support::ConfigReaderOutput(text);
    Require(testing_support::KeyLeak(output, key).empty(), "the config reader shows the key");
    const auto keyFile = ReadLinkKeyText(text);
    if (const auto* message = std::get_if<std::string>(&keyFile)) {
        Require(testing_support::KeyLeak(*message, key).empty(),
                "the key file's reader shows the key");
    }
    return 0;
}
