// vorlane-relay as users run it: a real child process relaying over loopback.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "loopback_server.h"
#include "platform/ip_address.h"
#include "relay_process.h"
#include "relay_test_helpers.h"
#include "scratch_directory.h"
#include "test_socket.h"
#include "vorlane_version.h"

namespace {

using cli_testing::EchoThrough;
using cli_testing::EveryByteValue;
using cli_testing::kEngines;
using cli_testing::OnEngine;
using cli_testing::Titled;
using testing_support::EchoServer;
using testing_support::kPatienceMs;
using testing_support::RefusingPort;
using testing_support::RelayProcess;
using testing_support::ScratchDirectory;
using testing_support::StartRelay;
using testing_support::TestSocket;
using testing_support::WaitForLoggedPort;

// For tests whose only parameter is the engine.
class EngineTest : public testing::TestWithParam<std::string> {};

// Names each instance after its engine through Titled, so a failure shows which engine ran.
std::string EngineName(const testing::TestParamInfo<std::string>& info) {
    return Titled(info.param);
}

// The parameter is a signal number and an engine name. Each signal is tried on each engine in
// kEngines.
class RelayStopTest : public testing::TestWithParam<std::tuple<int, std::string>> {};

// A client that stays connected past the drain time is cut: the stop does not
// wait for it longer than asked.
TEST_P(RelayStopTest, RelaysUntilSignalledThenExitsAfterTheDrainTime) {
    // A drain time of 0 makes the stop cut every live client at once. A bare --stats makes stdout
    // carry the counts line awaited below.
    const auto [signal, engine] = GetParam();
    EchoServer echo;
    int port = 0;
    auto relay = StartRelay(OnEngine(engine, {"--target-port", std::to_string(echo.Port()),
                                              "--stats", "--drain-timeout", "0"}),
                            &port);
    ASSERT_NE(relay, nullptr);

    TestSocket client = testing_support::Connect(port);
    // 5000 bytes come to 5000/1024 ≈ 4.88 KB, which the stats line shows to one decimal as "4.9
    // KB" in each direction.
    const std::string payload = EveryByteValue(5000);
    ASSERT_TRUE(client.Send(payload));
    EXPECT_EQ(client.Read(payload.size()), payload);
    EXPECT_TRUE(relay->WaitForStdout(" clients=1 shares=2 refused=0 up=\"4.9 KB\" down=\"4.9 KB\"",
                                     kPatienceMs))
        << relay->Stdout();

    // The client is still connected when the signal arrives. That is why the stopping line must
    // report live=1 and the drain must end cut_at_deadline.
    relay->Signal(signal);
    EXPECT_EQ(relay->WaitForExit(kPatienceMs), 0);
    bool sawEnd = false;
    // ReadToEnd sets sawEnd only when the relay closes the connection, which shows the cut reached
    // the client.
    client.ReadToEnd(&sawEnd);
    EXPECT_TRUE(sawEnd) << "the client left open was not closed";
    const std::string err = relay->Stderr();
    EXPECT_NE(err.find(" level=info event=stopping live=1 drain_timeout=0\n"), std::string::npos)
        << err;
    const std::string last = " level=info event=stopped drained=cut_at_deadline\n";
    // The size check comes first. Without it, a stderr shorter than the awaited line would make
    // the start position of substr wrap around. With it, the stopped line must be the very last
    // thing written.
    EXPECT_TRUE(err.size() > last.size() && err.substr(err.size() - last.size()) == last) << err;
    EXPECT_EQ(err.find("level=error"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Signals, RelayStopTest,
                         testing::Combine(testing::Values(SIGTERM, SIGINT),
                                          testing::ValuesIn(kEngines)),
                         [](const testing::TestParamInfo<RelayStopTest::ParamType>& info) {
                             return (std::get<0>(info.param) == SIGTERM ? "Sigterm" : "Sigint") +
                                    Titled(std::get<1>(info.param));
                         });

// The exit code is 2 for option and config-file errors and 1 for refusals at engine start, as the
// two suites below use it. message is only sought as a substring of stderr.
struct ErrorCase {
    const char* name;
    std::vector<std::string> arguments;  // "{config}" is the config file, "{taken}" a busy port
    std::string config;
    int exitCode;
    std::string message;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << c.name;
}

// A case and the engine it runs on; none for errors found before either starts.
class RelayErrorTest : public testing::TestWithParam<std::tuple<ErrorCase, std::string>> {};

TEST_P(RelayErrorTest, ExitsWithItsCodeAndOneLineNamingTheCause) {
    const auto& [c, engine] = GetParam();
    // Holding this server open keeps its port busy for "{taken}". Its accept count must stay 0, so
    // a failing relay never reaches it.
    const EchoServer busy;
    const ScratchDirectory directory;
    // The file is written even when the config is empty. Its path is used only where a case names
    // "{config}".
    const std::string configPath = directory.WriteFile("relay.ini", c.config);
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) {
        if (argument == "{config}") {
            arguments.push_back(configPath);
        } else if (argument == "{taken}") {
            arguments.push_back(std::to_string(busy.Port()));
        } else {
            arguments.push_back(argument);
        }
    }

    // For OptionErrors the engine is an empty string, since those errors come before any engine is
    // chosen.
    RelayProcess relay(OnEngine(engine, arguments));
    EXPECT_EQ(relay.WaitForExit(kPatienceMs), c.exitCode);
    const std::string err = relay.Stderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Exactly one newline means the cause is one line. Escaped control bytes in the values, as the
    // cases check, keep a value from adding another.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Nothing goes to stdout on an error, so a failure can't be mistaken for a printed result.
    EXPECT_EQ(relay.Stdout(), "");
    EXPECT_EQ(busy.AcceptedCount(), 0);
}

// Matched as a whole in both blank-target cases: a target of spaces and a tab, and an empty
// DestAddr with CRLF endings.
const char kBlankTarget[] = "Please input target IP or domain first!";
// Only the tail of the port-taken message is matched.
const char kPortTaken[] = "(ss -ltnp shows which): stop it or choose another port";

// Joins the case name with its engine's name, so each engine's run of a start refusal gets its own
// test name.
std::string ErrorCaseName(const testing::TestParamInfo<RelayErrorTest::ParamType>& info) {
    return std::get<0>(info.param).name + Titled(std::get<1>(info.param));
}

// Refused by the command line or the config file before any engine runs.
INSTANTIATE_TEST_SUITE_P(
    OptionErrors, RelayErrorTest,
    testing::Combine(
        testing::Values(
            ErrorCase{"ListenNotANumber", {"--listen", "abc"}, "", 2, "--listen"},
            ErrorCase{"ListenAbovePortRange", {"--listen", "65536"}, "", 2, "--listen"},
            ErrorCase{"NegativeTargetPort", {"--target-port", "-1"}, "", 2, "--target-port"},
            ErrorCase{"TargetPortZero", {"--target-port", "0"}, "", 2, "--target-port"},
            ErrorCase{"NegativeLimit", {"--limit", "-1"}, "", 2, "--limit"},
            ErrorCase{"NonNumericLimit", {"--limit", "many"}, "", 2, "--limit"},
            ErrorCase{"UnknownMode", {"--encode", "both"}, "", 2, "--encode"},
            ErrorCase{"ZeroBuffer", {"--buffer", "0"}, "", 2, "--buffer"},
            ErrorCase{"BufferAboveOneMegabyte", {"--buffer", "1048577"}, "", 2, "--buffer"},
            ErrorCase{"BindToHostName", {"--bind", "localhost"}, "", 2, "--bind"},
            ErrorCase{"AllowPrefixTooLong", {"--allow", "10.0.0.0/33"}, "", 2, "--allow"},
            ErrorCase{"UnknownOption", {"--frobnicate"}, "", 2, "--frobnicate"},
            ErrorCase{"MissingValue", {"--target"}, "", 2, "--target"},
            ErrorCase{"UnreadableConfig",
                      {"--config", "no-such-directory/Setting.ini"},
                      "",
                      2,
                      "--config"},
            ErrorCase{"V6BindOnThreadsEngine",
                      {"--engine", "threads", "--bind", "::1"},
                      "",
                      2,
                      "--bind: '::1' is not an IPv4 address"},
            ErrorCase{"V6BindInConfigOnThreadsEngine",
                      {"--engine", "threads", "--config", "{config}"},
                      "[Vorlane]\nBindAddr=::1\n",
                      2,
                      "BindAddr=::1 is not an IPv4 address"},
            ErrorCase{"StatsNotANumber", {"--stats", "x"}, "", 2, "--stats: 'x'"},
            ErrorCase{"UnknownLogLevel", {"--log-level", "verbose"}, "", 2, "--log-level"},
            ErrorCase{"QuietWithLogLevel",
                      {"--quiet", "--log-level", "info"},
                      "",
                      2,
                      "--log-level excludes --quiet"},
            ErrorCase{"NegativeDrainTimeout", {"--drain-timeout", "-1"}, "", 2, "--drain-timeout"},
            // systemd's stop time-out would kill a longer drain.
            ErrorCase{"DrainTimeoutAboveTheUnitsStopTime",
                      {"--drain-timeout", "61"},
                      "",
                      2,
                      "--drain-timeout: '61' is not a number from 0 to 60"},
            // Shown escaped: no terminal command and no second line reach the reader.
            ErrorCase{"EscapeSequenceInValue",
                      {"--listen", "8\x1b[2J"},
                      "",
                      2,
                      "vorlane-relay: --listen: '8\\x1b[2J' is not"},
            ErrorCase{"LineBreakInValue", {"--limit", "1\n2"}, "", 2, "--limit: '1\\x0a2'"},
            ErrorCase{"InvalidBytesInValue",
                      {"--engine", "\xff\xc2\x9b\xc3\xa9"},
                      "",
                      2,
                      "--engine: '\\xff\\xc2\\x9b\xc3\xa9' is not"},
            ErrorCase{"ControlByteInUnknownOption", {"--fr\aob"}, "", 2, "--fr\\x07ob"},
            ErrorCase{
                "ControlByteInConfigPath",
                {"--config", "no-such\x1b]0;x\a.ini"},
                "",
                2,
                "--config 'no-such\\x1b]0;x\\x07.ini': cannot read it: No such file or directory"},
            // A typo in the file's structure would leave every default in force.
            ErrorCase{"MisspelledSection",
                      {"--config", "{config}"},
                      "[Vorlan]\nAllowFrom=10.0.0.0/8\n",
                      2,
                      "relay.ini: has no [Vorlane] section"},
            ErrorCase{"CheckConfigRefusesAnUnknownKey",
                      {"--check-config", "--config", "{config}"},
                      "[Vorlane]\nAllowForm=10.0.0.0/8\n",
                      2,
                      "relay.ini line 2: AllowForm is not a known key (AllowFrom?)"},
            // Notepad's "Unicode": named as such, not "has no [Vorlane] section".
            ErrorCase{"Utf16Config",
                      {"--config", "{config}"},
                      std::string("\xff\xfe[\0V\0o\0r\0l\0a\0n\0e\0]\0", 20),
                      2,
                      "relay.ini: is saved as UTF-16 (little-endian) (Notepad's \"Unicode\")"},
            ErrorCase{"MetricsV6WithoutBrackets", {"--metrics", "::1:9100"}, "", 2, "--metrics"},
            // The PROXY protocol is the events engine's, and never goes onto a sealed link.
            ErrorCase{"AcceptProxyFromBadRange",
                      {"--accept-proxy-from", "10.0.0.0/33"},
                      "",
                      2,
                      "--accept-proxy-from: '10.0.0.0/33' is not a range"},
            ErrorCase{"SendProxyUnknownVersion",
                      {"--send-proxy", "v3"},
                      "",
                      2,
                      "--send-proxy: 'v3' is not one of off, v1, v2"},
            ErrorCase{"AcceptProxyFromOnThreadsEngine",
                      {"--engine", "threads", "--accept-proxy-from", "10.0.5.0/24"},
                      "",
                      2,
                      "AcceptProxyFrom and SendProxy need the events engine"},
            ErrorCase{"SendProxyInConfigOnThreadsEngine",
                      {"--config", "{config}"},
                      "[Vorlane]\nEngine=threads\nSendProxy=v1\n",
                      2,
                      "AcceptProxyFrom and SendProxy need the events engine"},
            ErrorCase{"SendProxyOnASealedClient",
                      {"--config", "{config}", "--encode", "client", "--send-proxy", "v1"},
                      "[Vorlane]\nLinkKey=q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=\n",
                      2,
                      "SendProxy: in client mode with a link key the target is the far relay"}),
        testing::Values(std::string())),
    ErrorCaseName);

// Refused by the engine when it starts, each engine on its own.
INSTANTIATE_TEST_SUITE_P(
    StartRefusals, RelayErrorTest,
    testing::Combine(
        testing::Values(ErrorCase{"BlankTarget", {"--target", " \t"}, "", 1, kBlankTarget},
                        ErrorCase{"EmptyTargetInConfig",
                                  {"--config", "{config}"},
                                  "[Vorlane]\r\nDestAddr=\r\n",
                                  1,
                                  kBlankTarget},
                        ErrorCase{"PortTaken", {"--listen", "{taken}"}, "", 1, kPortTaken}),
        testing::ValuesIn(kEngines)),
    ErrorCaseName);

// One bad line in a [Vorlane] section. The file is refused as a whole even though the command line
// overrides some of its keys.
struct BadFileCase {
    const char* name;
    std::string lines;      // of the [Vorlane] section
    std::string complaint;  // after "vorlane-relay: FILE"
};

// Shows only the case name in gtest output. The lines may hold control bytes that would garble a
// terminal.
void PrintTo(const BadFileCase& c, std::ostream* out) {
    *out << c.name;
}

// Good ranges past 255 characters, then a bad one.
std::string LongRangeList() {
    std::string list;
    for (int i = 0; i < 24; ++i) {
        list += "10.0.0.0/8,";
    }
    return list + "10.0.0.0/99";
}
// Built once, so the file line and the expected complaint quote the very same text.
const std::string kLongRangeList = LongRangeList();

class RelayBadFileTest : public testing::TestWithParam<BadFileCase> {};

// Checked before any engine runs, whatever the command line overrides, even
// the window's own keys the relay does not use.
TEST_P(RelayBadFileTest, ExitsTwoWithOneLineNamingFileKeyAndValue) {
    const BadFileCase& c = GetParam();
    const ScratchDirectory directory;
    const std::string path = directory.WriteFile("a.ini", "[Vorlane]\r\n" + c.lines);
    // --listen and --limit override the file's LocalListenPort and ConnectionLimit. The file must
    // still be refused when those keys are bad.
    RelayProcess relay({"--config", path, "--listen", "0", "--limit", "5"});
    EXPECT_EQ(relay.WaitForExit(kPatienceMs), 2);
    // All of stderr is compared. It is one line: the prefix, the path, then the complaint, which
    // starts with " line N:" or with ":" for faults of the whole file.
    EXPECT_EQ(relay.Stderr(), "vorlane-relay: " + path + c.complaint + "\n");
    EXPECT_EQ(relay.Stdout(), "");
}

// The complaints show each key in its canonical case with spaces trimmed, as in "locallistenport =
// 80x", which comes back as LocalListenPort=80x. Control bytes come back escaped, such as \x1b and
// \x7f.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayBadFileTest,
    testing::Values(
        BadFileCase{"LimitNotANumber", "ConnectionLimit=ten\r\n",
                    " line 2: ConnectionLimit=ten is not a number from 0 to 2147483647"},
        BadFileCase{"PortDoesNotWrap", "LocalListenPort=83617\r\n",
                    " line 2: LocalListenPort=83617 is not a number from 0 to 65535"},
        BadFileCase{"EmptyTargetPort", "DestPort=\r\n",
                    " line 2: DestPort= is not a number from 1 to 65535"},
        BadFileCase{"TargetPortZero", "DestPort=0\r\n",
                    " line 2: DestPort=0 is not a number from 1 to 65535"},
        BadFileCase{"TrailingJunk", "locallistenport = 80x\r\n",
                    " line 2: LocalListenPort=80x is not a number from 0 to 65535"},
        BadFileCase{"BoxNotZeroOrOne", "EncodeClient=yes\r\n",
                    " line 2: EncodeClient=yes is not 0 or 1"},
        BadFileCase{"WindowOnlyBox", "MinHideToTray=2\r\n",
                    " line 2: MinHideToTray=2 is not 0 or 1"},
        BadFileCase{"HexBuffer", "Buffer=0x10\r\n",
                    " line 2: Buffer=0x10 is not a number from 1 to 1048576"},
        BadFileCase{"NegativeIdleTimeout", "IdleTimeout=-1\r\n",
                    " line 2: IdleTimeout=-1 is not a number from 0 to 31536000"},
        BadFileCase{"ExponentConnectTimeout", "ConnectTimeout=1e3\r\n",
                    " line 2: ConnectTimeout=1e3 is not a number from 0 to 31536000"},
        BadFileCase{"EmptyDrainTimeout", "DrainTimeout=\r\n",
                    " line 2: DrainTimeout= is not a number from 0 to 60"},
        BadFileCase{"DrainTimeoutAboveTheUnitsStopTime", "DrainTimeout=61\r\n",
                    " line 2: DrainTimeout=61 is not a number from 0 to 60"},
        BadFileCase{"UnknownLogLevel", "LogLevel=verbose\r\n",
                    " line 2: LogLevel=verbose is not one of error, warn, info, debug"},
        BadFileCase{"UnknownEngine", "Engine=fibers\r\n",
                    " line 2: Engine=fibers is not one of events, threads"},
        BadFileCase{
            "MetricsHostName", "Metrics=localhost:9100\r\n",
            " line 2: Metrics=localhost:9100 is not [ADDRESS:]PORT with a port from 0 to 65535"},
        BadFileCase{"BindToName", "BindAddr=any\r\n",
                    " line 2: BindAddr=any is not an IPv4 or IPv6 address"},
        BadFileCase{
            "BadRangeInList", "AllowFrom=10.0.0.0/8, nowhere\r\n",
            " line 2: AllowFrom=10.0.0.0/8, nowhere is not a list of ranges such as 10.0.0.0/8, "
            "10.1.2.3, fd00::/8"},
        // Read whole: a cut at 255 characters would drop the bad range.
        BadFileCase{"BadRangePastTheWindowsCut", "AllowFrom=" + kLongRangeList + "\r\n",
                    " line 2: AllowFrom=" + kLongRangeList +
                        " is not a list of ranges such as 10.0.0.0/8, 10.1.2.3, fd00::/8"},
        // Each of these used to leave the default in force: every client admitted.
        BadFileCase{"CommasWithoutARange", "AllowFrom= , ,\r\n",
                    " line 2: AllowFrom=, , is not a list of ranges such as 10.0.0.0/8, 10.1.2.3, "
                    "fd00::/8"},
        BadFileCase{"MisspelledKey", "AllowForm=10.0.0.0/8\r\n",
                    " line 2: AllowForm is not a known key (AllowFrom?)"},
        BadFileCase{"EmptyKeyBeforeARealOne", "AllowFrom=\r\nallowfrom=10.0.0.0/8\r\n",
                    " line 3: AllowFrom is given twice (first on line 2)"},
        BadFileCase{"SecondSection", "DestPort=1988\r\n[VORLANE]\r\nAllowFrom=10.0.0.0/8\r\n",
                    ": has a second [Vorlane] section"},
        BadFileCase{"LineWithoutEquals", "AllowFrom 10.0.0.0/8\r\n",
                    " line 2 is not a Key=value line (not shown: it may hold the link key, which "
                    "goes in as LinkKey=KEY)"},
        BadFileCase{"ControlBytesInValue", "DestPort=8\x1b[2J\x7f\r\n",
                    " line 2: DestPort=8\\x1b[2J\\x7f is not a number from 1 to 65535"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return info.param.name; });

struct CheckConfigCase {
    const char* name;
    std::string file;  // none when empty
    std::vector<std::string> arguments;
    // Compared byte for byte with stdout: key order, LF line endings and quoting all count.
    std::string printed;
};

void PrintTo(const CheckConfigCase& c, std::ostream* out) {
    *out << c.name;
}

class RelayCheckConfigTest : public testing::TestWithParam<CheckConfigCase> {};

// --check-config prints the settings as resolved and exits without listening;
// what it prints is itself a config file that resolves to the same.
TEST_P(RelayCheckConfigTest, PrintsTheResolvedSettingsAsAConfigFile) {
    const CheckConfigCase& c = GetParam();
    const ScratchDirectory directory;
    std::vector<std::string> arguments = {"--check-config"};
    // An empty file means no --config at all, so Defaults shows what the relay resolves with
    // neither file nor options.
    if (!c.file.empty()) {
        arguments.insert(arguments.end(), {"--config", directory.WriteFile("a.ini", c.file)});
    }
    // The case's options come after --config, so they apply over the file's values.
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    RelayProcess relay(arguments);
    EXPECT_EQ(relay.WaitForExit(kPatienceMs), 0);
    EXPECT_EQ(relay.Stdout(), c.printed);
    EXPECT_EQ(relay.Stderr(), "");

    // Only the printed text is read back, with no other options. Every setting it shows must
    // survive a second round through the reader unchanged.
    RelayProcess again({"--check-config", "--config", directory.WriteFile("b.ini", c.printed)});
    EXPECT_EQ(again.WaitForExit(kPatienceMs), 0);
    EXPECT_EQ(again.Stdout(), c.printed);
}

const char kDefaultsPrinted[] =
    "[Vorlane]\nLocalListenPort=1987\nConnectionLimit=100\nDestAddr=127.0.0.1\nDestPort=1988\n"
    "EncodeClient=0\nEncodeServer=0\nBindAddr=\nAllowFrom=\nClientsPerAddress=40\nBuffer=262144\n"
    "ConnectTimeout=10\nIdleTimeout=0\nFirstByteTimeout=30\nDrainTimeout=10\nLogLevel=info\nStats="
    "0\nMetrics=\nEngine=events\nLogFile=\nLinkKey=\nAcceptProxyFrom=\nSendProxy=off\n"
    "ResumeTimeout=60\n";

const char kEveryKey[] =
    "; by hand\r\n[vorlane]\r\nlocallistenport = 80\r\nConnectionLimit=7\r\n"
    "DestAddr=\" db.example#newline#\"\r\nDestPort=5432\r\nEncodeClient=0\r\nEncodeServer=1\r\n"
    "AutoStart=1\r\nMinHideToTray=1\r\nBindAddr=127.0.0.2\r\nAllowFrom= 10.0.0.0/8 ,fd00::/8\r\n"
    "Buffer=\r\nConnectTimeout=3\r\nIdleTimeout=60\r\nDrainTimeout=0\r\nLogLevel=debug\r\n"
    "ClientsPerAddress=3\r\nFirstByteTimeout=7\r\n"
    "Stats=5\r\nMetrics=9100\r\nEngine=threads\r\nLogFile=relay.log\r\nResumeTimeout=0\r\n[Other]\r\nLocalListenPort="
    "1\r\n";

// The window's read stops at a NUL, which leaves a CR at the end; the reader
// would drop it as a blank unless the printed value is quoted.
const std::string kTargetEndingInCr("[Vorlane]\nDestAddr=host\r\0junk\n", 30);

std::string DefaultsWithTarget(const std::string& line) {
    std::string printed = kDefaultsPrinted;
    const std::string defaultLine = "DestAddr=127.0.0.1\n";
    // replace would throw if find returned npos.
    return printed.replace(printed.find(defaultLine), defaultLine.size(), line);
}

// In CommandLineOverTheFile, keys the options leave alone keep the file's values:
// ConnectionLimit=7, DestPort=5432, ConnectTimeout=3, IdleTimeout=60. --quiet comes out as
// LogLevel=error, and --encode none clears both boxes. A bare address such as ::1 becomes ::1/128.
// Two --accept-proxy-from options add up, while --allow replaces the file's AllowFrom.
INSTANTIATE_TEST_SUITE_P(
    Cases, RelayCheckConfigTest,
    testing::Values(
        CheckConfigCase{"Defaults", "", {}, kDefaultsPrinted},
        CheckConfigCase{"TargetEndingInACarriageReturn",
                        kTargetEndingInCr,
                        {},
                        DefaultsWithTarget("DestAddr=\"host\r\"\n")},
        CheckConfigCase{
            "EveryKeyFromTheFile",
            kEveryKey,
            {},
            "[Vorlane]\nLocalListenPort=80\nConnectionLimit=7\n"
            "DestAddr=\" db.example#newline#\"\nDestPort=5432\nEncodeClient=0\n"
            "EncodeServer=1\nBindAddr=127.0.0.2\nAllowFrom=10.0.0.0/8, fd00::/8\n"
            "ClientsPerAddress=3\nBuffer=2048\nConnectTimeout=3\nIdleTimeout=60\n"
            "FirstByteTimeout=7\nDrainTimeout=0\n"
            "LogLevel=debug\nStats=5\nMetrics=127.0.0.1:9100\nEngine=threads\nLogFile=relay.log\n"
            "LinkKey=\nAcceptProxyFrom=\nSendProxy=off\nResumeTimeout=0\n"},
        // A bare --stats followed by another option is one second.
        CheckConfigCase{"CommandLineOverTheFile",
                        kEveryKey,
                        {"--stats",
                         "--listen",
                         "0",
                         "--engine",
                         "events",
                         "--encode",
                         "none",
                         "--allow",
                         "::1",
                         "--bind",
                         "::1",
                         "--quiet",
                         "--metrics",
                         "[::1]:1",
                         "--drain-timeout",
                         "30",
                         "--target",
                         "h",
                         "--buffer",
                         "100",
                         "--clients-per-address",
                         "0",
                         "--first-byte-timeout",
                         "5",
                         "--log-file",
                         "other.log",
                         "--accept-proxy-from",
                         "10.0.5.0/24",
                         "--accept-proxy-from",
                         "::1",
                         "--send-proxy",
                         "v2",
                         "--resume-timeout",
                         "90"},
                        "[Vorlane]\nLocalListenPort=0\nConnectionLimit=7\nDestAddr=h\n"
                        "DestPort=5432\nEncodeClient=0\nEncodeServer=0\nBindAddr=::1\n"
                        "AllowFrom=::1/128\nClientsPerAddress=0\nBuffer=100\nConnectTimeout=3\n"
                        "IdleTimeout=60\nFirstByteTimeout=5\nDrainTimeout=30\nLogLevel="
                        "error\nStats=1\nMetrics=[::1]:1\n"
                        "Engine=events\nLogFile=other.log\nLinkKey=\n"
                        "AcceptProxyFrom=10.0.5.0/24, ::1/128\nSendProxy=v2\n"
                        "ResumeTimeout=90\n"}),
    [](const testing::TestParamInfo<CheckConfigCase>& info) { return info.param.name; });

// Checks only that each core option appears somewhere in stdout, not the usage wording.
TEST(RelayHelpTest, PrintsUsageAndExitsZero) {
    RelayProcess relay({"--help"});
    EXPECT_EQ(relay.WaitForExit(kPatienceMs), 0);
    for (const char* option : {"--config", "--listen", "--target", "--target-port", "--limit",
                               "--encode", "--buffer", "--stats", "--bind", "--allow"}) {
        EXPECT_NE(relay.Stdout().find(option), std::string::npos) << option;
    }
}

// The expected text is built from VORLANE_VERSION_TEXT, so it follows the project version. It is
// checked with a trailing newline and nothing else.
TEST(RelayHelpTest, VersionOptionsPrintTheProjectVersionAndExitZero) {
    for (const char* option : {"--version", "-V"}) {
        RelayProcess relay({option});
        EXPECT_EQ(relay.WaitForExit(kPatienceMs), 0) << option;
        EXPECT_EQ(relay.Stdout(), "vorlane-relay " VORLANE_VERSION_TEXT "\n") << option;
    }
}

// The config file gives the listening port, a quoted target and both encode
// boxes; the command line overrides.
using RelayConfigTest = EngineTest;

// First the file alone sets the engine's behaviour, apart from the target port. Then --encode none
// overrides the file's encode boxes.
TEST_P(RelayConfigTest, FileValuesAreUsedAndTheCommandLineWins) {
    const std::string& engine = GetParam();
    EchoServer echo;
    const ScratchDirectory directory;
    std::uint16_t unused = 0;
    // This port refuses connections and goes into the file as DestPort. Relaying can then only
    // work if --target-port really overrides it.
    const TestSocket unusedTarget = RefusingPort(&unused);
    // Port 0 from the file: a port the system picks, never the default 1987.
    const std::string configPath = directory.WriteFile(
        "Setting.ini",
        "; by hand\n[vorlane]\nlocallistenport = 0\nDestAddr=' 127.0.0.1 '\nDestPort=" +
            std::to_string(unused) + "\nEncodeClient=1\nEncodeServer=1\n");
    RelayProcess fromFile(
        OnEngine(engine, {"--config", configPath, "--target-port", std::to_string(echo.Port())}));
    // Reads the port the relay logs when it starts listening. 0 means no such line appeared.
    const int filePort = WaitForLoggedPort(fromFile, "listening");
    ASSERT_NE(filePort, 0) << fromFile.Stderr();
    ASSERT_NE(filePort, 1987) << "the file's port was not used";
    // Client mode: the target sees mapped bytes, the client plain ones.
    EXPECT_EQ(EchoThrough(filePort, "GET "), "GET ");
    // The echo server keeps what it received, so this shows the target got bytes other than the
    // client's "GET ".
    EXPECT_EQ(echo.Received(), "\xB3\xB5\xA6\xDA");

    int port = 0;
    // The same file with --encode none: both boxes are cleared, so "PUT " reaches the target
    // plain.
    auto overridden = StartRelay(OnEngine(engine, {"--config", configPath, "--encode", "none",
                                                   "--target-port", std::to_string(echo.Port())}),
                                 &port);
    ASSERT_NE(overridden, nullptr);
    EXPECT_EQ(EchoThrough(port, "PUT "), "PUT ");
    // Received accumulates across both relays, so the first relay's mapped bytes come before "PUT
    // ".
    EXPECT_EQ(echo.Received(),
              "\xB3\xB5\xA6\xDA"
              "PUT ");
}

INSTANTIATE_TEST_SUITE_P(Engines, RelayConfigTest, testing::ValuesIn(kEngines), EngineName);

struct AllowCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string allowFromLine;  // config file line, if any
    bool admitted;
};

void PrintTo(const AllowCase& c, std::ostream* out) {
    *out << c.name;
}

class RelayAllowTest : public testing::TestWithParam<std::tuple<AllowCase, std::string>> {};

TEST_P(RelayAllowTest, AdmitsOnlyClientsInsideTheRanges) {
    const auto& [c, engine] = GetParam();
    EchoServer echo;
    const ScratchDirectory directory;
    // The config file is always written. With an empty allowFromLine it holds only the section
    // header, so the file adds no ranges.
    std::vector<std::string> arguments = {
        "--target-port", std::to_string(echo.Port()), "--stats", "--config",
        directory.WriteFile("r.ini", "[Vorlane]\n" + c.allowFromLine)};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    int port = 0;
    auto relay = StartRelay(OnEngine(engine, arguments), &port);
    ASSERT_NE(relay, nullptr);

    TestSocket client = testing_support::Connect(port);
    ASSERT_TRUE(client.valid());
    // Sent before admission is known. A refused client must then see the connection end with none
    // of it echoed.
    client.Send("hello");
    if (c.admitted) {
        EXPECT_EQ(client.Read(5), "hello");
        // The stats line shows the counter, so the test also checks that an admitted client is not
        // counted as refused.
        EXPECT_TRUE(relay->WaitForStdout(" refused=0 ", kPatienceMs)) << relay->Stdout();
        EXPECT_EQ(echo.AcceptedCount(), 1);
    } else {
        bool sawEnd = false;
        EXPECT_EQ(client.ReadToEnd(&sawEnd), "");
        EXPECT_TRUE(relay->WaitForStdout(" refused=1 ", kPatienceMs)) << relay->Stdout();
        // A refused client never causes a connection to the target.
        EXPECT_EQ(echo.AcceptedCount(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayAllowTest,
    testing::Combine(
        testing::Values(
            AllowCase{"OutsideCommandLineRange", {"--allow", "10.0.0.0/8"}, "", false},
            AllowCase{
                "InsideSecondRange", {"--allow", "10.0.0.0/8", "--allow", "127.0.0.1"}, "", true},
            AllowCase{"OutsideConfigRanges", {}, "AllowFrom = 10.0.0.0/8, 192.168.0.0/16\n", false},
            AllowCase{"InsideConfigRange", {}, "AllowFrom=10.0.0.0/8,127.0.0.0/8\n", true},
            AllowCase{"CommandLineReplacesConfigRanges",
                      {"--allow", "10.0.0.0/8"},
                      "AllowFrom=127.0.0.0/8\n",
                      false}),
        testing::ValuesIn(kEngines)),
    [](const testing::TestParamInfo<RelayAllowTest::ParamType>& info) {
        return std::get<0>(info.param).name + Titled(std::get<1>(info.param));
    });

using RelayBindTest = EngineTest;

TEST_P(RelayBindTest, ListensOnTheGivenAddressOnly) {
    EchoServer echo;
    int port = 0;
    auto relay = StartRelay(
        OnEngine(GetParam(), {"--bind", "127.0.0.2", "--target-port", std::to_string(echo.Port())}),
        &port);
    ASSERT_NE(relay, nullptr);
    // Its own sockets, not a connect: another program may listen on 127.0.0.1 at this port.
    EXPECT_TRUE(testing_support::ListeningPortsOf(relay->Pid()).empty())
        << "listens where a client of 127.0.0.1 reaches it";

    const net::Socket socket = net::CreateTcpSocket();
    ASSERT_TRUE(net::Connect(socket, net::IpAddress::FromV4(0x7F000002).V4NetworkOrder(),
                             static_cast<std::uint16_t>(port)));
    TestSocket client(socket);
    ASSERT_TRUE(client.Send("bound"));
    EXPECT_EQ(client.Read(5), "bound");
}

// Each engine in kEngines gets its own bind test, named after the engine.
INSTANTIATE_TEST_SUITE_P(Engines, RelayBindTest, testing::ValuesIn(kEngines), EngineName);

}  // namespace
