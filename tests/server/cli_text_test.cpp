// The texts of the relay's options and config values turned into values.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "server/config/setting_values.h"
#include "server/logging/log_writer.h"
#include "server/text/address_text.h"
#include "server/text/number_text.h"
#include "settings/field_integer.h"

namespace {

TEST(AllowRangeTest, ListSkipsBlanksAndNamesTheBadItem) {
    const auto ranges = ParseAllowList(" 10.0.0.0/8 ,, 127.0.0.1,");
    ASSERT_TRUE(ranges.has_value());
    ASSERT_EQ(ranges->size(), 2U);
    EXPECT_EQ((*ranges)[1].ToString(), "127.0.0.1/32");
    EXPECT_EQ(ParseAllowList("")->size(), 0U);

    // On failure the optional out-parameter receives the trimmed item that failed, so a caller can
    // name it. Here /99 is longer than 32 bits, and the valid first item does not save the list.
    std::string bad;
    EXPECT_FALSE(ParseAllowList("10.0.0.0/8, 10.0.0.0/99", &bad).has_value());
    EXPECT_EQ(bad, "10.0.0.0/99");
    // IPv6 and IPv4 ranges may be mixed in one list and keep their written order.
    const auto mixed = ParseAllowList("fd00::/8,10.0.0.0/8");
    ASSERT_TRUE(mixed.has_value());
    EXPECT_EQ((*mixed)[0].ToString(), "fd00::/8");
}

// No value can end its line, pose as another key or be read two ways.
TEST(LogValueTest, PlainWordsStandAndEverythingElseIsQuoted) {
    // Each case pairs a raw value with the exact text LogValue must write for it.
    struct Case {
        std::string value;
        std::string written;
    };
    // Bare words, bracketed addresses and paths stand unquoted. A space, quote, backslash, control
    // byte, '=' or the empty string forces quotes, with backslash escapes and \xNN for bytes that
    // have no short escape.
    const Case cases[] = {
        {"client_closed", "client_closed"},
        {"[::1]:1988", "[::1]:1988"},
        {"/etc/vorlane/a.ini", "/etc/vorlane/a.ini"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},  // UTF-8 stands as it is
        {"Connection refused", "\"Connection refused\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\relay", "\"C:\\\\relay\""},
        {"two\nlines\r", "\"two\\nlines\\r\""},
        {"tab\t", "\"tab\\t\""},
        {std::string("nul\0bell\a\x7f", 10), "\"nul\\x00bell\\x07\\x7f\""},
        {"a=b", "\"a=b\""},
        {"", "\"\""},
    };
    // The nul case is built with an explicit length of 10, so its string keeps the embedded NUL
    // and every byte after it.
    for (const Case& c : cases) {
        EXPECT_EQ(LogValue(c.value), c.written) << c.value;
    }
}

// The output has three fractional digits and a Z suffix. The epoch case checks zero padding: 7
// milliseconds must print as .007.
TEST(UtcTimestampTest, IsoDateTimeWithMillisecondsInUtc) {
    using namespace std::chrono;
    EXPECT_EQ(UtcTimestamp(system_clock::time_point(seconds(1796931600) + milliseconds(123))),
              "2026-12-10T19:40:00.123Z");
    EXPECT_EQ(UtcTimestamp(system_clock::time_point(milliseconds(7))), "1970-01-01T00:00:00.007Z");
}

// ReadFieldInteger is lenient. It skips leading whitespace (including CR, LF and tab), takes a
// sign only directly before a digit, reads the leading digits and ignores the rest. It yields 0
// when no digit follows or the value leaves int range: "12abc" gives 12, " - 3" gives 0, and
// 2147483648 gives 0 rather than wrapping.
TEST(FieldIntegerTest, ReadsLikeAnEditFieldRead) {
    struct Case {
        const char* text;
        int value;
    };
    const Case cases[] = {
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"1987", 1987},
        {"70000", 70000},
        {"12abc", 12},
        {" 7", 7},
        {"\r\n\t9", 9},
        {" - 3", 0},
        {"-5", -5},
        {"+3", 3},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"2147483648", 0},
        {"99999999999999999999999", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadFieldInteger(c.text), c.value) << c.text;
    }
}

// Unlike ReadFieldInteger, ParseUnsignedDecimal is strict: ASCII digits only, with no sign, space
// or 0x prefix, and the value must not exceed the given maximum. So 65536 fails against 65535, and
// an overlong digit run fails instead of overflowing.
TEST(UnsignedDecimalTest, AcceptsDigitsUpToTheMaximum) {
    EXPECT_EQ(ParseUnsignedDecimal("65535", 65535), 65535);
    EXPECT_EQ(ParseUnsignedDecimal("0", 65535), 0);
    for (const char* bad : {"65536", "", "-1", "+1", " 1", "1 ", "0x10", "99999999999999999999"}) {
        EXPECT_FALSE(ParseUnsignedDecimal(bad, 65535).has_value()) << bad;
    }
}

// One table row: a setting, a text and whether that setting's checker must accept the text.
struct ValueCase {
    Setting setting;  // one of each kind, Numbers of each range
    const char* text;
    bool good;
};

// The one checker per kind, with the table's ranges, which both the command line and the config
// file use.
TEST(SettingValueTest, EachKindTakesItsWholeValuesOnly) {
    // Ports accept leading zeros ("007") but none of what ReadFieldInteger tolerates, such as
    // spaces or a plus sign. 83617 is 65536 + 18081, so a check that narrowed to 16 bits before
    // comparing would pass it. Ranges differ per row: destination port starts at 1, buffer runs
    // from 1 to 1048576, and a checkbox takes only "0" or "1". The metrics endpoint takes a port
    // alone or a literal address with a port, IPv6 in brackets.
    const ValueCase cases[] = {
        {Setting::LocalListenPort, "0", true},
        {Setting::LocalListenPort, "65535", true},
        {Setting::LocalListenPort, "007", true},
        {Setting::LocalListenPort, "65536", false},
        {Setting::LocalListenPort, "83617", false},  // must not wrap to 18081
        {Setting::LocalListenPort, "ten", false},
        {Setting::LocalListenPort, "-1", false},
        {Setting::LocalListenPort, "", false},
        {Setting::LocalListenPort, "1e3", false},
        {Setting::LocalListenPort, "0x10", false},
        {Setting::LocalListenPort, " 7", false},
        {Setting::LocalListenPort, "7 ", false},
        {Setting::LocalListenPort, "+7", false},
        {Setting::LocalListenPort, "99999999999999999999999", false},
        {Setting::DestPort, "1", true},
        {Setting::DestPort, "65535", true},
        {Setting::DestPort, "0", false},
        {Setting::ConnectionLimit, "0", true},
        {Setting::ConnectionLimit, "2147483647", true},
        {Setting::ConnectionLimit, "2147483648", false},
        {Setting::ConnectionLimit, "ten", false},
        {Setting::EncodeClient, "0", true},
        {Setting::EncodeClient, "1", true},
        {Setting::EncodeClient, "01", false},
        {Setting::EncodeClient, "yes", false},
        {Setting::EncodeClient, "", false},
        {Setting::Buffer, "1", true},
        {Setting::Buffer, "1048576", true},
        {Setting::Buffer, "0", false},
        {Setting::Buffer, "1048577", false},
        {Setting::IdleTimeout, "0", true},
        {Setting::IdleTimeout, "31536000", true},
        {Setting::IdleTimeout, "31536001", false},
        {Setting::IdleTimeout, "1.5", false},
        {Setting::BindAddr, "10.0.0.1", true},
        {Setting::BindAddr, "::1", true},
        {Setting::BindAddr, "localhost", false},
        {Setting::BindAddr, "[::1]", false},
        {Setting::BindAddr, "", false},
        {Setting::AllowFrom, "", true},
        {Setting::AllowFrom, "10.0.0.0/8, fd00::/8", true},
        {Setting::AllowFrom, "10.0.0.0/33", false},
        {Setting::AllowFrom, "10.0.0.0/8, nowhere", false},
        {Setting::LogLevel, "error", true},
        {Setting::LogLevel, "warn", true},
        {Setting::LogLevel, "info", true},
        {Setting::LogLevel, "debug", true},
        {Setting::LogLevel, "INFO", false},
        {Setting::LogLevel, "verbose", false},
        {Setting::LogLevel, "", false},
        {Setting::Metrics, "9100", true},
        {Setting::Metrics, "0.0.0.0:9100", true},
        {Setting::Metrics, "[::]:9100", true},
        {Setting::Metrics, "::1:9100", false},
        {Setting::Metrics, "[::1]9100", false},
        {Setting::Metrics, "localhost:9100", false},
        {Setting::Metrics, ":9100", false},
        {Setting::Metrics, "9100:", false},
        {Setting::Metrics, "0", true},
        {Setting::Metrics, "65536", false},
        {Setting::Metrics, "", false},
        {Setting::Engine, "events", true},
        {Setting::Engine, "threads", true},
        {Setting::Engine, "Events", false},
        {Setting::DestAddr, "", true},
        {Setting::DestAddr, " any\ttext ", true},
        {Setting::LogFile, "", true},
        {Setting::LogFile, "/var/log/vorlane relay.log", true},
        {Setting::LogFile, "C:\\Vorlane\\office.log", true},
        {Setting::LogFile, "a=b.log", false},  // a pasted key would be quoted back
        {Setting::LogFile, "relay.log\nlevel=error", false},
    };
    // The message names the row's expected-value description, so a wrong entry shows which rule it
    // broke.
    for (const ValueCase& c : cases) {
        EXPECT_EQ(IsValueOf(RowOf(c.setting), c.text), c.good)
            << "'" << c.text << "' as " << ExpectedValue(RowOf(c.setting));
    }
}

// The table is the one place a default and a range are written: a typo there
// would reach the help, the checks and every run.
TEST(SettingValueTest, EveryDefaultIsAValueOfItsOwnKey) {
    // Every row of kSettings is walked, so a new row is checked without editing this test.
    for (const SettingRow& row : kSettings) {
        SCOPED_TRACE(row.key);
        EXPECT_LE(row.minValue, row.maxValue);
        // An empty default means "not set", which the reader allows for that key alone.
        if (row.defaultValue[0] != '\0') {
            EXPECT_TRUE(IsValueOf(row, row.defaultValue)) << ExpectedValue(row);
        }
        // Option and help texts come as a pair: a row with a command-line option needs help, and a
        // row without one must have none.
        EXPECT_EQ(row.option[0] == '\0', row.help[0] == '\0');
    }
}

// The checkers return typed values, not only yes or no. Numbers keep their full range, and
// CheckEncode accepts "server" but rejects "both".
TEST(SettingValueTest, ValuesReadAsTheirTypesAndPrintBack) {
    EXPECT_EQ(CheckNumber(RowOf(Setting::LocalListenPort), "65535"), 65535);
    EXPECT_EQ(CheckNumber(RowOf(Setting::IdleTimeout), "31536000"), 31536000);
    EXPECT_EQ(CheckNumber(RowOf(Setting::Buffer), "1048576"), 1048576);
    EXPECT_EQ(CheckBox("1"), true);
    EXPECT_EQ(CheckLogLevel("warn"), LogLevel::Warn);
    EXPECT_EQ(CheckEngine("threads"), EngineChoice::Threads);
    EXPECT_EQ(CheckEncode("server"), EncodeMode::Server);
    EXPECT_FALSE(CheckEncode("both").has_value());

    struct EndpointCase {
        const char* text;
        const char* printed;  // no address means loopback
    };
    for (const EndpointCase& c :
         {EndpointCase{"9100", "127.0.0.1:9100"}, EndpointCase{"0.0.0.0:1", "0.0.0.0:1"},
          EndpointCase{"[::1]:65535", "[::1]:65535"}}) {
        const auto endpoint = CheckEndpoint(c.text);
        ASSERT_TRUE(endpoint.has_value()) << c.text;
        EXPECT_EQ(EndpointText(*endpoint), c.printed);
    }
}

}  // namespace
