/*
 * Turns the relay's command line into checked RelayOptions using CLI11. ParseCommandLine registers
 * the fixed options, then one option per settings row through AddSettingOptions (plus the service
 * options on Windows), and parses into RawOptions. CheckValues then folds --encode, the repeated
 * range options, --quiet and --stats into per-key texts and checks every text as its key's value.
 * Every outcome becomes a ParsedCommandLine: options to run with, or an exit code after help,
 * version, a new key or an error line on stderr. A BadValue thrown while checking becomes exit
 * code 2.
 */
#include "server/config/relay_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>
#include <vector>

#include "relay/start_request.h"
#include "seal/link_key.h"
#include "server/config/relay_config.h"
#include "server/config/setting_values.h"
#include "server/text/printable_text.h"
#include "vorlane_version.h"

namespace {

// The texts as CLI11 sorted them out, before they are checked.
struct RawOptions {
    std::optional<std::string> configPath;
    bool checkConfig = false;
    std::optional<std::string> keyFilePath;
    bool generateKey = false;
    std::optional<std::string> installService;
    std::optional<std::string> uninstallService;
    std::optional<std::string> serviceName;
    // Indexed by the Setting cast to size_t; nullopt means the command line did not give that key.
    std::array<std::optional<std::string>, kSettingCount> texts;
    // Each range list's option, repeatable: every one given, in order.
    std::array<std::vector<std::string>, kSettingCount> ranges;
    std::optional<std::string> encode;
    bool quiet = false;
    bool stats = false;
    std::vector<std::string> statsInterval;  // after a bare --stats, CLI11 leaves "" or nothing
};

// What a --stats given without a value means; it is also put into help texts through {bare}.
constexpr char kBareStatsInterval[] = "1";

// Thrown by CheckValues and caught in ParseCommandLine, which prints the message and returns exit
// code 2. For example ("--opt", "x", "0 or 1") gives "--opt: 'x' is not 0 or 1".
class BadValue {
  public:
    BadValue(const std::string& option, const std::string& problem)
        : message_(option + ": " + problem) {}
    // A value with "=" in it may be a pasted link key: it is not repeated.
    BadValue(const std::string& option, const std::string& value, const std::string& expected)
        : message_(option +
                   (value.find('=') == std::string::npos
                        ? ": '" + value + "' is not "
                        : ": the value (not shown: it may hold the link key) is not ") +
                   expected) {}
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

// The next search starts after the inserted value, so a value that itself contains the token is
// not expanded again and the loop ends. A token that does not occur leaves the text unchanged.
void Replace(std::string& text, const std::string& token, const std::string& value) {
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + value.size())) {
        text.replace(at, token.size(), value);
    }
}

// The row's help with its default and range, and the engines' chunk sizes, filled in.
std::string HelpOf(const SettingRow& row) {
    std::string help = row.help;
    Replace(help, "{default}", row.defaultValue);
    Replace(help, "{min}", std::to_string(row.minValue));
    Replace(help, "{max}", std::to_string(row.maxValue));
    Replace(help, "{events_chunk}", std::to_string(kEventsChunkSize));
    Replace(help, "{threads_chunk}", std::to_string(kThreadsChunkSize));
    Replace(help, "{bare}", kBareStatsInterval);
    return help;
}

// Joins the table's names with "|" in table order, e.g. names a, b and c give "a|b|c"; this shows
// in help as the option's value.
template <class Value, std::size_t N>
std::string Choices(const NameTable<Value, N>& names) {
    std::string text;
    for (const auto& [name, value] : names) {
        text += (text.empty() ? "" : "|") + std::string(name);
    }
    return text;
}

// Named kinds list their choices; every other kind shows the row's own value name.
std::string ValueNameOf(const SettingRow& row) {
    switch (row.kind) {
        case SettingKind::LogLevel:
            return Choices(kLogLevelNames);
        case SettingKind::Engine:
            return Choices(kEngineNames);
        case SettingKind::SendProxy:
            return Choices(kSendProxyNames);
        default:
            return row.valueName;
    }
}

// emplace discards any text already there and returns an empty string, so whatever the caller
// assigns or appends replaces what CLI11 stored for that key.
std::string& Text(RawOptions& raw, Setting setting) {
    auto& text = raw.texts[static_cast<std::size_t>(setting)];
    return text.emplace();
}

// Every key with an option, in table order; --encode and --quiet stand for keys too.
CLI::Option* AddSettingOptions(CLI::App& app, RawOptions& raw) {
    // Returned so that ParseCommandLine can count the option after parsing, because a bare --stats
    // may leave no value behind.
    CLI::Option* stats = nullptr;
    for (const SettingRow& row : kSettings) {
        // --encode goes in just before the EncodeClient row, so help shows it at that key's place;
        // it fills raw.encode, not a key's text.
        if (row.setting == Setting::EncodeClient) {
            app.add_option("--encode", raw.encode,
                           std::string("seal the link with the link key, or map bytes both "
                                       "ways without one: client for the relay beside the "
                                       "clients, server for the one beside the real server "
                                       "(default ") +
                               NameOf(EncodeMode::None, kEncodeModeNames) + ")")
                ->option_text(Choices(kEncodeModeNames));
        }
        // A row with an empty option name is a config-file-only key.
        if (row.option[0] == '\0') {
            continue;
        }
        CLI::Option* option = nullptr;
        if (row.kind == SettingKind::RangeList) {
            // take_all keeps the values of every occurrence in order, so each repeat adds to the
            // list.
            option = app.add_option(row.option, raw.ranges[static_cast<std::size_t>(row.setting)],
                                    HelpOf(row))
                         ->take_all();
        } else if (row.setting == Setting::Stats) {
            // expected(0, 1) lets --stats stand alone or take one value.
            option = stats =
                app.add_option(row.option, raw.statsInterval, HelpOf(row))->expected(0, 1);
        } else {
            option = app.add_option(row.option, raw.texts[static_cast<std::size_t>(row.setting)],
                                    HelpOf(row));
        }
        option->option_text(ValueNameOf(row));
        // --quiet is added right after --log-level so it can exclude it; giving both is a CLI11
        // parse error, which leads to exit code 2.
        if (row.setting == Setting::LogLevel) {
            app.add_flag("--quiet", raw.quiet, "log errors only (--log-level error)")
                ->excludes(option);
        }
    }
    return stats;
}

// The options for the keys they stand for, each text checked as its key's value.
RelayOptions CheckValues(RawOptions raw) {
    // The mode becomes both boxes: client gives EncodeClient "1" and EncodeServer "0", server the
    // reverse, and the default gives "0" for both.
    if (raw.encode) {
        const auto mode = CheckEncode(*raw.encode);
        if (!mode) {
            throw BadValue("--encode", *raw.encode, ExpectedEncode());
        }
        Text(raw, Setting::EncodeClient) = *mode == EncodeMode::Client ? "1" : "0";
        Text(raw, Setting::EncodeServer) = *mode == EncodeMode::Server ? "1" : "0";
    }
    for (const SettingRow& row : kSettings) {
        const auto& items = raw.ranges[static_cast<std::size_t>(row.setting)];
        if (items.empty()) {
            continue;
        }
        std::string& list = Text(raw, row.setting);
        for (const std::string& item : items) {
            if (!CheckRange(item)) {
                throw BadValue(row.option, item, kExpectedRange);
            }
            list += (list.empty() ? "" : ", ") + item;
        }
    }
    if (raw.quiet) {
        Text(raw, Setting::LogLevel) = NameOf(LogLevel::Error, kLogLevelNames);
    }
    if (raw.stats) {
        // Bare when CLI11 left nothing or an empty string; otherwise the given value is kept and
        // checked like any other key's value further down.
        const bool bare = raw.statsInterval.empty() || raw.statsInterval.front().empty();
        Text(raw, Setting::Stats) = bare ? kBareStatsInterval : raw.statsInterval.front();
    }
    RelayOptions options;
    options.configPath = raw.configPath;
    options.checkConfig = raw.checkConfig;
    options.keyFilePath = raw.keyFilePath;
    options.installService = raw.installService;
    options.uninstallService = raw.uninstallService;
    options.serviceName = raw.serviceName;
    // Runs after the folding above, so --encode, a range option, --quiet and --stats also count as
    // settings here.
    if (options.installService && std::any_of(raw.texts.begin(), raw.texts.end(),
                                              [](const auto& text) { return text.has_value(); })) {
        throw BadValue("--install-service",
                       "the service runs with --config and --key-file alone: put the "
                       "settings in the config file");
    }
    options.given = std::move(raw.texts);
    // The generic check skips rows without an option (their texts come only from --encode) and
    // range lists, since both were checked above.
    for (const SettingRow& row : kSettings) {
        const auto& text = options.Given(row.setting);
        // The encode boxes and the lists were checked above, as --encode and each range.
        if (text && row.option[0] != '\0' && row.kind != SettingKind::RangeList &&
            !IsValueOf(row, *text)) {
            throw BadValue(row.option, *text, ExpectedValue(row));
        }
    }
    return options;
}

// One new key on stdout; 1 when libgcrypt cannot make one.
int PrintNewLinkKey() {
    try {
        const std::string text = seal::FormatLinkKey(seal::GenerateLinkKey());
        std::printf("%s\n", text.c_str());
        // Flushed before returning, so the key is on stdout before the process exits.
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& error) {
        PrintUsageError(std::string("--generate-key: ") + error.what());
        return 1;
    }
}

#ifdef _WIN32
// --install-service needs --config; none of the three service options can be combined with the
// ones each excludes. --service sits in the empty group, which keeps it out of help.
void AddServiceOptions(CLI::App& app, RawOptions& raw, CLI::Option* config,
                       CLI::Option* checkConfig) {
    CLI::Option* install =
        app.add_option("--install-service", raw.installService,
                       "register a Windows service NAME, starting with Windows, that runs this "
                       "relay with --config FILE (and --key-file FILE) and logs to LogFile, "
                       "else beside FILE; needs an administrator's command prompt")
            ->option_text("NAME")
            ->needs(config)
            ->excludes(checkConfig);
    app.add_option("--uninstall-service", raw.uninstallService,
                   "stop the Windows service NAME (letting it drain) and remove it")
        ->option_text("NAME")
        ->excludes(install)
        ->excludes(checkConfig);
    // The service's own command line; no help, as no one types it.
    app.add_option("--service", raw.serviceName)->group("")->needs(config)->excludes(install);
}
#endif

}  // namespace

void PrintUsageError(const std::string& message) {
    // The message goes through PrintableText, so a value copied from the command line cannot break
    // the one line.
    std::fprintf(stderr, "vorlane-relay: %s\n", PrintableText(message).c_str());
    std::fflush(stderr);
}

ParsedCommandLine ParseCommandLine(int argc, const char* const* argv) {
    CLI::App app{
        "Relays every TCP client of a local port to one target, optionally over a "
        "sealed link (with a link key) or through the keyless byte map.",
        "vorlane-relay"};
    RawOptions raw;
    CLI::Option* config =
        app.add_option("--config", raw.configPath,
                       "settings file with a [Vorlane] section; the command line overrides it")
            ->option_text("FILE");
    CLI::Option* checkConfig = app.add_flag(
        "--check-config", raw.checkConfig,
        "print the settings as resolved, as a config file, and exit without listening");
    app.add_option("--key-file", raw.keyFilePath,
                   "file holding the link key alone, readable by the relay's user only "
                   "(chmod 600); it wins over the config file's LinkKey and systemd's "
                   "credential link.key")
        ->option_text("FILE");
    app.add_flag("--generate-key", raw.generateKey, "print a new link key and exit");
    CLI::Option* stats = AddSettingOptions(app, raw);
#ifdef _WIN32
    AddServiceOptions(app, raw, config, checkConfig);
#else
    (void)config;
    (void)checkConfig;
#endif
    // CLI11 throws CallForVersion with this text, which the handler below prints.
    app.set_version_flag("-V,--version", "vorlane-relay " VORLANE_VERSION_TEXT,
                         "print the version and exit");

    try {
        app.parse(argc, argv);
        // Read after parse and before CheckValues, since raw is moved into CheckValues.
        raw.stats = stats->count() > 0;
        // --generate-key ends the run before any other value is checked.
        if (raw.generateKey) {
            return {std::nullopt, PrintNewLinkKey()};
        }
        return {CheckValues(std::move(raw)), 0};
    } catch (const CLI::CallForHelp&) {
        std::fputs(app.help().c_str(), stdout);
        std::fflush(stdout);
        return {std::nullopt, 0};
    } catch (const CLI::CallForVersion& version) {
        std::printf("%s\n", version.what());
        std::fflush(stdout);
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        PrintUsageError(error.what());
        return {std::nullopt, 2};
    } catch (const BadValue& error) {
        PrintUsageError(error.message());
        return {std::nullopt, 2};
    }
}
