// The window's link key: read from Setting.ini at start through the system's
// private-profile call, refused at Start when malformed, never saved.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "relay/start_checks.h"
#include "seal/link_key.h"
#include "settings/profile_file.h"
#include "settings/setting_keys.h"
#include "ui/run_texts.h"
#include "ui/settings_persistence.h"

namespace {

// Each case writes Setting.ini bytes into a temporary folder, loads the window's link key with
// LoadLinkKey, and checks two things: whether a key came back and whether the value was flagged
// malformed. A loaded key must format back to kKey. A second test gives CheckStartRequest a valid
// request, then sets the malformed flag and expects refusal with BadLinkKey and its message.
// Finally it blanks the target, which must refuse with NoTarget instead.
const std::string kKey = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=";

struct LoadCase {
    const char* name;
    // The NoFile case needs this, because skipping the write leaves no file at all, unlike a file
    // that is present but empty.
    std::string file;  // Setting.ini's bytes; no file when empty
    bool hasKey;
    bool malformed;
};

// googletest calls this to label a failing case with its name instead of dumping the struct's
// bytes.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class LinkKeyLoadTest : public testing::TestWithParam<LoadCase> {
  protected:
    void SetUp() override {
        // Every case reuses this folder, and TearDown deletes it, so each case starts with no
        // Setting.ini.
        m_directory = std::filesystem::temp_directory_path() / "vorlane-link-key-test";
        std::filesystem::create_directories(m_directory);
        m_path = (m_directory / kSettingsFileName).string();
    }
    void TearDown() override {
        // This overload takes an error code instead of throwing, so a failed removal cannot fail
        // the test.
        std::error_code ignored;
        std::filesystem::remove_all(m_directory, ignored);
    }

    std::filesystem::path m_directory;
    std::string m_path;
};

TEST_P(LinkKeyLoadTest, ReadsTheKeyAsTheRelayDoes) {
    const LoadCase& c = GetParam();
    if (!c.file.empty()) {
        // Binary mode writes the cases' CR LF pairs unchanged.
        std::ofstream(m_path, std::ios::binary) << c.file;
    }
    // KeyInBlanks shows that section and key names match whatever their case and that blanks
    // around the value are dropped, while KeyInAnotherSection shows only kSettingsSection is read.
    const WindowLinkKey loaded = LoadLinkKey(m_path, kSettingsSection);
    EXPECT_EQ(loaded.key.has_value(), c.hasKey);
    EXPECT_EQ(loaded.malformed, c.malformed);
    if (loaded.key) {
        EXPECT_EQ(seal::FormatLinkKey(*loaded.key), kKey);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkKeyLoadTest,
    testing::Values(
        LoadCase{"NoFile", "", false, false},
        LoadCase{"NoKey", "[Vorlane]\r\nDestPort=5\r\n", false, false},
        LoadCase{"EmptyKey", "[Vorlane]\r\nLinkKey=\r\n", false, false},
        LoadCase{"Key", "[Vorlane]\r\nLinkKey=" + kKey + "\r\n", true, false},
        LoadCase{"KeyInBlanks", "[vorlane]\r\nlinkkey =  " + kKey + " \r\n", true, false},
        LoadCase{"KeyInAnotherSection", "[Other]\r\nLinkKey=" + kKey + "\r\n", false, false},
        LoadCase{"ShortKey", "[Vorlane]\r\nLinkKey=c2VjcmV0LXNlY3JldC1zZWNyZXQ=\r\n", false, true},
        LoadCase{"NotBase64", "[Vorlane]\r\nLinkKey=not a key\r\n", false, true}),
    [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// Start refuses a malformed key with its own message, after the field checks,
// and a missing key changes nothing.
TEST(LinkKeyStartTest, AMalformedKeyRefusesTheStart) {
    StartRequest request;
    request.targetText = "127.0.0.1";
    request.targetPort = 1988;
    request.localPort = 1987;
    // The fields alone pass, so each refusal below comes from the flag or the target.
    EXPECT_FALSE(CheckStartRequest(request).has_value());
    request.linkKeyMalformed = true;
    auto refused = CheckStartRequest(request);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->reason, StartRefusal::BadLinkKey);
    // rfind at position 0 checks only that the message begins with this sentence; more text may
    // follow.
    EXPECT_EQ(StartRefusalText(*refused).rfind("The link key in Setting.ini is not valid.", 0), 0u);
    // The key is still flagged malformed here, so NoTarget shows the field checks come first.
    request.targetText = " ";
    refused = CheckStartRequest(request);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->reason, StartRefusal::NoTarget);
}

}  // namespace
