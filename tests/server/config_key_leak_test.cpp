// A property of the relay's config reader: a link key planted anywhere in
// random config text never shows in what the reader says about the text,
// whether it refuses the file, takes it (--check-config's print) or a reload
// reports what changed. Seeded, so a failure names a case that can be rerun.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "key_leak.h"
#include "server/config/link_key_text.h"

namespace {

using testing_support::ConfigReaderOutput;
using testing_support::KeyLeak;

constexpr int kCases = 20000;

// Pieces a config file is made of: the relay's keys (some misspelt), the
// window's, sections, comments and the marks the reader trims.
const std::array<const char*, 24> kPieces = {"[Vorlane]",
                                             "[vorlane]",
                                             "[Other]",
                                             "LinkKey=",
                                             "LinkKeys=",
                                             "linkkey =",
                                             "DestAddr=",
                                             "DestPort=",
                                             "DestPort=80",
                                             "LocalListenPort=",
                                             "AllowFrom=",
                                             "AllowForm=",
                                             "BindAddr=",
                                             "Metrics=",
                                             "Engine=",
                                             "LogLevel=",
                                             "EncodeServer=1",
                                             ";",
                                             "\"",
                                             "'",
                                             " ",
                                             "=",
                                             "#newline#",
                                             "\t"};

class RandomConfig {
  public:
    explicit RandomConfig(unsigned seed) : m_random(seed) {}

    seal::LinkKey Key() {
        seal::LinkKey key;
        for (auto& byte : key.bytes) {
            byte = static_cast<std::uint8_t>(Below(256));
        }
        return key;
    }

    // A few lines, one of which holds the key's text at a random place in it.
    std::string Text(const std::string& keyText) {
        std::vector<std::string> lines;
        const std::size_t count = 1 + Below(6);
        for (std::size_t i = 0; i < count; ++i) {
            lines.push_back(Line());
        }
        std::string& home = lines[Below(lines.size())];
        home.insert(Below(home.size() + 1), keyText);
        std::string text = Below(10) == 0 ? "" : "[Vorlane]\n";
        for (const std::string& line : lines) {
            text += line + (Below(4) == 0 ? "\r\n" : "\n");
        }
        return text;
    }

  private:
    std::size_t Below(std::size_t bound) {
        return std::uniform_int_distribution<std::size_t>(0, bound - 1)(m_random);
    }

    std::string Line() {
        std::string line;
        const std::size_t pieces = Below(4);
        for (std::size_t i = 0; i < pieces; ++i) {
            line += Below(8) == 0 ? std::string(1, static_cast<char>(Below(256)))
                                  : kPieces[Below(kPieces.size())];
        }
        // Near the window's cut of a text at 255 characters.
        if (Below(16) == 0) {
            line += std::string(200 + Below(60), 'h');
        }
        return line;
    }

    std::mt19937 m_random;
};

std::string KeyFileOutput(const std::string& text) {
    const auto read = ReadLinkKeyText(text);
    const auto* message = std::get_if<std::string>(&read);
    return message != nullptr ? *message : "";
}

TEST(ConfigKeyLeakTest, APlantedKeyNeverShows) {
    RandomConfig random(28);
    int refused = 0;
    for (int i = 0; i < kCases; ++i) {
        const seal::LinkKey key = random.Key();
        const std::string text = random.Text(seal::FormatLinkKey(key));
        const std::string output = ConfigReaderOutput(text);
        const std::string keyFile = KeyFileOutput(text);
        refused += output.rfind("random.ini", 0) == 0 ? 1 : 0;
        ASSERT_EQ(KeyLeak(output, key), "") << "case " << i << ": " << text << "\n-> " << output;
        ASSERT_EQ(KeyLeak(keyFile, key), "") << "case " << i << ": " << text << "\n-> " << keyFile;
    }
    // Both paths ran: refusals, and files taken (with the key where it belongs).
    EXPECT_GT(refused, kCases / 10);
    EXPECT_LT(refused, kCases);
}

}  // namespace
