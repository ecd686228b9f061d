// libFuzzer target for the PROXY protocol header reader: any bytes, any
// split, give one answer; a header never reaches past the input or its
// limits, and is decided exactly at its last byte; what it reads as PROXY
// writes and reads back the same. A broken rule aborts, so the fuzzer
// reports it with its input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_require.h"
#include "relay/proxy/proxy_header.h"

namespace {

using proxy::HeaderReader;

bool SameAnswer(const HeaderReader& a, const HeaderReader& b) {
    if (a.Status() != b.Status()) {
        return false;
    }
    if (a.Status() == HeaderReader::State::refused) {
        return a.Reason() == b.Reason();
    }
    if (a.Status() == HeaderReader::State::done) {
        const proxy::Header& x = a.Result();
        const proxy::Header& y = b.Result();
        return x.version == y.version && x.length == y.length && x.command == y.command &&
               x.addresses == y.addresses;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HeaderReader whole;
    const std::size_t used = whole.Feed(data, size);
    Require(used <= size, "never uses more than it was given");
    Require(whole.Status() != HeaderReader::State::need_more || used == size,
            "needing more, it uses everything");

    HeaderReader bytewise;
    std::size_t usedBytewise = 0;
    for (std::size_t i = 0; i < size && bytewise.Status() == HeaderReader::State::need_more; ++i) {
        usedBytewise += bytewise.Feed(data + i, 1);
    }
    Require(usedBytewise == used, "a byte at a time uses as much as all at once");
    Require(SameAnswer(whole, bytewise), "a byte at a time answers as all at once");

    if (whole.Status() == HeaderReader::State::need_more) {
        return 0;
    }
    Require(whole.Feed(data, size) == 0, "an answer takes nothing more");
    // The answer comes with the byte that decides it, not before.
    HeaderReader shorter;
    shorter.Feed(data, used - 1);
    Require(shorter.Status() == HeaderReader::State::need_more, "decided at its last byte");

    if (whole.Status() != HeaderReader::State::done) {
        return 0;
    }
    const proxy::Header& header = whole.Result();
    Require(header.length == used, "the header is what it used");
    Require(header.length <= (header.version == 1 ? proxy::kMaxV1Length
                                                  : proxy::kV2FixedLength + proxy::kMaxV2Length),
            "within the limits");
    Require(!header.addresses || header.command == proxy::Command::proxy,
            "only PROXY gives addresses");
    if (header.addresses) {
        const auto version = header.version == 1 ? proxy::Version::v1 : proxy::Version::v2;
        const std::vector<std::uint8_t> written = proxy::WriteHeader(version, *header.addresses);
        HeaderReader again;
        Require(again.Feed(written.data(), written.size()) == written.size() &&
                    again.Status() == HeaderReader::State::done,
                "what it writes it reads");
        Require(again.Result().addresses == header.addresses, "addresses read back as written");
    }
    return 0;
}
