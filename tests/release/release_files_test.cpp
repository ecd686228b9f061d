// The example Setting.ini and the README of the Windows zip, held against the
// settings table, so that a changed key or default cannot leave them behind.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "settings/ini_document.h"
#include "settings/profile_file.h"
#include "settings/setting_keys.h"

namespace {

const std::string kFolder = VORLANE_RELEASE_FILES;

// The source files end lines in LF; the build turns them into CR LF.
std::string WithLfLineEnds(std::string text) {
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) {
        text.erase(at, 1);
    }
    return text;
}

// Its key lines are what the window writes on its first close, in that order,
// and a first close changes no byte of it: the commented-out LinkKey line
// that shows where a key goes stays as it is.
TEST(ReleaseFilesTest, ExampleSettingsAreWhatTheWindowWritesOnItsFirstClose) {
    IniDocument written = IniDocument::Parse("");
    for (const SettingRow& row : kSettings) {
        if (!IsWindowSetting(row)) {
            continue;
        }
        written.Set(kSettingsSection, row.key, row.defaultValue);
    }
    const auto example = ReadFileBytes(kFolder + "/Setting.ini");
    ASSERT_TRUE(example.has_value());
    std::string keyLines;
    std::istringstream lines(*example);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(';', 0) != 0) {
            keyLines += line + "\n";
        }
    }
    EXPECT_EQ(keyLines, WithLfLineEnds(written.Serialize()));

    IniDocument closed = IniDocument::Parse(*example);
    for (const SettingRow& row : kSettings) {
        if (IsWindowSetting(row)) {
            closed.Set(kSettingsSection, row.key, row.defaultValue);
        }
    }
    EXPECT_EQ(closed.Serialize(), *example);
    EXPECT_NE(example->find("\n;LinkKey=\n"), std::string::npos);
    EXPECT_FALSE(closed.Find(kSettingsSection, "LinkKey").has_value()) << "a key is set";
}

TEST(ReleaseFilesTest, ReadmeListsEveryWindowKeyWithItsDefault) {
    const auto readme = ReadFileBytes(kFolder + "/README.txt.in");
    ASSERT_TRUE(readme.has_value());
    for (const SettingRow& row : kSettings) {
        if (!IsWindowSetting(row)) {
            continue;
        }
        bool listed = false;
        std::istringstream lines(*readme);
        for (std::string line; std::getline(lines, line) && !listed;) {
            std::istringstream words(line);
            std::string key;
            std::string value;
            listed = (words >> key >> value) && key == row.key && value == row.defaultValue;
        }
        EXPECT_TRUE(listed) << row.key << " with its default " << row.defaultValue;
    }
}

}  // namespace
