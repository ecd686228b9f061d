// libFuzzer target: a link key planted in the config text at any place never
// shows in what the relay's config reader says about the text, nor in what a
// key file's reader says about it. The input's first 32 bytes are the key,
// the next two the place, the rest the text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "fuzz_require.h"
#include "key_leak.h"
#include "seal/link_key.h"
#include "server/config/link_key_text.h"

namespace {

// What the readers say of the text with the key planted at the place.
std::string Outputs(std::string text, std::size_t place, const seal::LinkKey& key) {
    text.insert(place, seal::FormatLinkKey(key));
    std::string output = testing_support::ConfigReaderOutput(text);
    const auto keyFile = ReadLinkKeyText(text);
    if (const auto* message = std::get_if<std::string>(&keyFile)) {
        output += "\n" + *message;
    }
    return output;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kHead = seal::kLinkKeySize + 2;
    if (size < kHead) {
        return 0;
    }
    seal::LinkKey key;
    seal::LinkKey other;  // differs from the key in every byte
    for (std::size_t i = 0; i < seal::kLinkKeySize; ++i) {
        key.bytes[i] = data[i];
        other.bytes[i] = data[i] ^ 0x5AU;
    }
    const std::string text(reinterpret_cast<const char*>(data) + kHead, size - kHead);
    const std::size_t place =
        (data[seal::kLinkKeySize] << 8U | data[seal::kLinkKeySize + 1]) % (text.size() + 1);
    const std::string leak = testing_support::KeyLeak(Outputs(text, place, key), key);
    // The fuzzer may shape the key's bytes into words of a fixed message: a
    // run that shows just the same with another key in its place is not the key's.
    Require(leak.empty() || Outputs(text, place, other).find(leak) != std::string::npos,
            "the config reader or the key file's reader shows the key");
    return 0;
}
