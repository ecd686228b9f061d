#include "server/config/relay_config.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include "seal/gcrypt_init.h"
#include "seal/link_key.h"
#include "server/config/config_file_rules.h"
#include "server/config/core_dumps.h"
#include "server/config/key_bearing_file.h"
#include "server/config/link_key_text.h"
#include "server/config/listen_backlog.h"
#include "server/config/run_fields.h"
#include "settings/ini_document.h"
#include "settings/newline_marker.h"
#include "settings/profile_file.h"
#include "settings/setting_keys.h"

namespace {

// The [Vorlane] section of the config file; with no file, every key is missing.
class ConfigSection {
  public:
    explicit ConfigSection(IniDocument document) : document_(std::move(document)) {}

    // Where the file gives the key; 0 when it does not.
    std::size_t LineOf(const SettingRow& row) const { return LineOfKey(document_, row.key); }

    // The value as the relay reads it: a text as the window's field would
    // show it after a load, any other value whole (a range list cut short
    // could widen a range), a missing key as its default.
    std::string Value(const SettingRow& row) const {
        if (row.kind == SettingKind::Text) {
            return NewlineMarkersToCrLf(ProfileValue(document_, kSettingsSection, row.key,
                                                     row.defaultValue, kSettingValueBufferSize));
        }
        return document_.Find(kSettingsSection, row.key).value_or(row.defaultValue);
    }
    std::string Value(Setting setting) const { return Value(RowOf(setting)); }

    // The value as the file holds it, never cut short: what is checked.
    std::string Whole(const SettingRow& row) const {
        return document_.Find(kSettingsSection, row.key).value_or(row.defaultValue);
    }

  private:
    IniDocument document_;
};

// "FILE line N: Key=value is not <expected>", or without the value where it
// may hold a link key: the key's own row, or a value with a "=" in it, as
// the text of every link key has and no value of another key does.
ConfigError BadFileValue(const std::string& where, const SettingRow& row, const std::string& value,
                         const std::string& expected) {
    const bool mayHoldAKey =
        row.kind == SettingKind::LinkKey || value.find('=') != std::string::npos;
    std::string message = where + ": " + row.key;
    message += mayHoldAKey ? " is not " + expected +
                                 " (the value is not shown: it may hold the "
                                 "link key)"
                           : "=" + value + " is not " + expected;
    return ConfigError{message};
}

void WipeText(std::string& text) {
    seal::Wipe(text.data(), text.size());
}

// A key whose default is empty may be left empty: it is then not set.
bool MayBeEmpty(const SettingRow& row) {
    return row.defaultValue[0] == '\0';
}

// "WHERE: the link key is ...": the key's text stays out of the message,
// which goes to a log others may read.
std::optional<ConfigError> CheckLinkKey(std::string_view text, const std::string& where) {
    auto parsed = ReadLinkKeyText(text);
    if (const auto* problem = std::get_if<std::string>(&parsed)) {
        return ConfigError{where + ": " + *problem};
    }
    return std::nullopt;
}

std::optional<ConfigError> CheckFile(const ConfigSection& section, const std::string& path) {
    for (const SettingRow& row : kSettings) {
        // Whole: a text cut at the window's 255 characters could end just
        // before a "=" that marks a key.
        std::string value = section.Whole(row);
        if (value.empty() && MayBeEmpty(row)) {
            continue;
        }
        const std::string where = FileLine(path, section.LineOf(row));
        if (row.kind == SettingKind::LinkKey) {
            auto error = CheckLinkKey(value, where + ": " + row.key);
            WipeText(value);
            if (error) {
                return error;
            }
            continue;
        }
        if (!IsValueOf(row, value)) {
            return BadFileValue(where, row, value, ExpectedValue(row));
        }
    }
    return std::nullopt;
}

// Each key's text: the command line's where it gives one, else the file's.
// Both are checked by now.
class SettingTexts {
  public:
    SettingTexts(const RelayOptions& options, const ConfigSection& file)
        : options_(options), file_(file) {}

    std::string Text(Setting setting) const {
        return options_.Given(setting).value_or(file_.Value(RowOf(setting)));
    }
    std::int64_t Number(Setting setting) const {
        return CheckNumber(RowOf(setting), Text(setting)).value_or(0);
    }

  private:
    const RelayOptions& options_;
    const ConfigSection& file_;
};

// Sets one field of the run from its key's checked text.
struct FieldReader {
    const SettingRow& row;
    const std::string& text;
    StartRequest& run;

    void operator()(int StartRequest::*field) const {
        run.*field = static_cast<int>(CheckNumber(row, text).value_or(0));
    }
    void operator()(std::size_t StartRequest::*field) const {
        run.*field = static_cast<std::size_t>(CheckNumber(row, text).value_or(0));
    }
    void operator()(std::string StartRequest::*field) const { run.*field = text; }
    void operator()(std::chrono::milliseconds StartRequest::*field) const {
        run.*field = std::chrono::seconds(CheckNumber(row, text).value_or(0));
    }
    void operator()(net::IpAddress StartRequest::*field) const {
        run.*field = CheckAddress(text).value_or(net::IpAddress());
    }
    void operator()(std::vector<net::IpRange> StartRequest::*field) const {
        run.*field = CheckRangeList(text).value_or(std::vector<net::IpRange>());
    }
    void operator()(SendProxy StartRequest::*field) const {
        run.*field = CheckSendProxy(text).value_or(SendProxy::Off);
    }
};

// An empty text (a key that may be empty) leaves the field as it was: the
// chunk size the engine's, the bind address every address.
StartRequest ReadRun(const SettingTexts& texts, EngineChoice engine) {
    StartRequest run;
    run.backlog = HeadlessListenBacklog();
    run.chunkSize = engine == EngineChoice::Events ? kEventsChunkSize : kThreadsChunkSize;
    run.encode = ChooseEncodeMode(CheckBox(texts.Text(Setting::EncodeClient)).value_or(false),
                                  CheckBox(texts.Text(Setting::EncodeServer)).value_or(false));
    for (const RunFieldKey& key : kRunFields) {
        const std::string text = texts.Text(key.setting);
        if (!text.empty()) {
            std::visit(FieldReader{RowOf(key.setting), text, run}, key.field);
        }
    }
    return run;
}

// The threaded engine listens on IPv4 alone.
std::optional<ConfigError> CheckBindFamily(const RelayOptions& options, const RelayConfig& config,
                                           const std::string& where) {
    const net::IpAddress& address = config.start.bindAddress;
    if (config.engine != EngineChoice::Threads || address.IsV4()) {
        return std::nullopt;
    }
    const std::string text = address.ToString();
    const char* expected = "an IPv4 address (the threads engine has no IPv6)";
    const SettingRow& row = RowOf(Setting::BindAddr);
    if (options.Given(Setting::BindAddr)) {
        return ConfigError{std::string(row.option) + ": '" + text + "' is not " + expected};
    }
    return BadFileValue(where, row, text, expected);
}

// Checked by now; empty is no key.
std::optional<seal::LinkKey> ReadLinkKey(const std::string& text) {
    if (text.empty()) {
        return std::nullopt;
    }
    auto parsed = seal::ParseLinkKey(text);
    if (auto* key = std::get_if<seal::LinkKey>(&parsed)) {
        return *key;
    }
    return std::nullopt;
}

// Where the key comes from besides the config file: --key-file, else a
// credential systemd hands the service (LoadCredential=link.key:...).
struct KeySource {
    std::string path;
    std::string name;         // for messages: "--key-file 'PATH'"
    bool checkAccess = true;  // systemd's copy is the service's alone
};

std::optional<KeySource> FindKeySource(const RelayOptions& options) {
    if (options.keyFilePath) {
        return KeySource{*options.keyFilePath, "--key-file '" + *options.keyFilePath + "'", true};
    }
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (credentials == nullptr || *credentials == '\0') {
        return std::nullopt;
    }
    const std::string path = std::string(credentials) + "/" + kLinkKeyCredential;
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
        return std::nullopt;  // the unit passes no key: the config file's, if any, stands
    }
    return KeySource{path, std::string("credential ") + kLinkKeyCredential + " ('" + path + "')",
                     false};
}

// The key file's text: the key alone, one line break after it allowed.
std::string_view KeyFileText(std::string_view bytes) {
    if (!bytes.empty() && bytes.back() == '\n') {
        bytes.remove_suffix(1);
        if (!bytes.empty() && bytes.back() == '\r') {
            bytes.remove_suffix(1);
        }
    }
    return bytes;
}

std::optional<ConfigError> ReadKeyFile(const KeySource& source, RelayConfig& config) {
    StopCoreDumps();
    auto read = ReadKeyBearingFile(source.path);
    if (const auto* reason = std::get_if<std::string>(&read)) {
        return ConfigError{source.name + ": cannot read it: " + *reason};
    }
    const FileBytes& bytes = std::get<FileBytes>(read);
    if (source.checkAccess) {
        if (auto loose = FindLooseAccess(bytes, source.path)) {
            return ConfigError{source.name + ": " + *loose};
        }
    }
    auto parsed = ReadLinkKeyText(KeyFileText(bytes.Text()));
    if (auto* key = std::get_if<seal::LinkKey>(&parsed)) {
        config.start.linkKey = *key;
        return std::nullopt;
    }
    return ConfigError{source.name + ": " + std::get<std::string>(parsed)};
}

// A config file that gives a key is held to a key file's rules.
std::optional<ConfigError> CheckKeyInConfig(const FileBytes& bytes, const std::string& path) {
    const auto key =
        IniDocument::Parse(bytes.Text()).Find(kSettingsSection, RowOf(Setting::LinkKey).key);
    if (!key || key->empty()) {
        return std::nullopt;
    }
    StopCoreDumps();
    if (auto loose = FindLooseAccess(bytes, path)) {
        return ConfigError{path + ": holds " + RowOf(Setting::LinkKey).key + "= and " + *loose};
    }
    return std::nullopt;
}

// The PROXY protocol is the event engine's alone. In Client mode with a key
// the target is the far relay: a header there would go onto the sealed link.
std::optional<ConfigError> CheckProxyKeys(const RelayConfig& config) {
    const StartRequest& run = config.start;
    if (config.engine == EngineChoice::Threads &&
        (!run.acceptProxyFrom.empty() || run.sendProxy != SendProxy::Off)) {
        return ConfigError{std::string(RowOf(Setting::AcceptProxyFrom).key) + " and " +
                           RowOf(Setting::SendProxy).key +
                           " need the events engine: the threads engine reads and sends no "
                           "PROXY header"};
    }
    if (run.sendProxy != SendProxy::Off && run.linkKey && run.encode == EncodeMode::Client) {
        return ConfigError{std::string(RowOf(Setting::SendProxy).key) +
                           ": in client mode with a link key the target is the far relay, and "
                           "the header would go onto the sealed link; set it on the far relay, "
                           "which sends it to its own target"};
    }
    return std::nullopt;
}

}  // namespace

std::variant<RelayConfig, ConfigError> LoadRelayConfig(const RelayOptions& options) {
    FileBytes bytes;
    if (options.configPath) {
        auto read = ReadKeyBearingFile(*options.configPath);
        if (const auto* reason = std::get_if<std::string>(&read)) {
            return ConfigError{"--config '" + *options.configPath +
                               "': cannot read it: " + *reason};
        }
        bytes = std::get<FileBytes>(std::move(read));
        if (auto error = CheckKeyInConfig(bytes, *options.configPath)) {
            return *error;
        }
    }
    auto resolved = ResolveRelayConfig(options, bytes.Text());
    auto* config = std::get_if<RelayConfig>(&resolved);
    if (config == nullptr) {
        return resolved;
    }
    const std::optional<KeySource> keySource = FindKeySource(options);
    if (keySource) {
        if (auto error = ReadKeyFile(*keySource, *config)) {
            return *error;
        }
    }
    // A key says the link is meant to be sealed; with neither mode it would
    // carry plain bytes while the operator believes it sealed.
    if (config->start.linkKey && config->start.encode == EncodeMode::None) {
        const std::string where =
            keySource ? keySource->name : options.configPath.value_or("") + ": LinkKey";
        return ConfigError{where +
                           ": a link key needs client or server mode (EncodeClient=1, "
                           "EncodeServer=1 or --encode); without one the link would be plain"};
    }
    if (auto error = CheckProxyKeys(*config)) {
        return *error;
    }
    // A sealed relay that could not seal would fail every client: it does not start.
    if (config->start.linkKey) {
        if (auto problem = seal::PrepareGcrypt()) {
            return ConfigError{*problem};
        }
    }
    return resolved;
}

std::variant<RelayConfig, ConfigError> ResolveRelayConfig(const RelayOptions& options,
                                                          std::string_view fileBytes) {
    const std::string path = options.configPath.value_or("");
    if (options.configPath) {
        if (auto encoding = FindUtf16Mark(fileBytes)) {
            return ConfigError{path + ": is saved as " + *encoding +
                               " (Notepad's \"Unicode\"); save it as UTF-8 or ANSI"};
        }
    }
    IniDocument document = IniDocument::Parse(fileBytes);
    if (options.configPath) {
        if (auto fault = FindConfigFileFault(document)) {
            return ConfigError{path + *fault};
        }
    }
    const ConfigSection file(std::move(document));
    if (auto error = CheckFile(file, path)) {
        return *error;
    }

    const SettingTexts texts(options, file);
    RelayConfig config;
    config.configPath = options.configPath;
    config.engine = CheckEngine(texts.Text(Setting::Engine)).value_or(EngineChoice{});
    config.start = ReadRun(texts, config.engine);
    std::string keyText = texts.Text(Setting::LinkKey);
    config.start.linkKey = ReadLinkKey(keyText);
    WipeText(keyText);
    if (auto error = CheckBindFamily(options, config,
                                     FileLine(path, file.LineOf(RowOf(Setting::BindAddr))))) {
        return *error;
    }
    config.logLevel = CheckLogLevel(texts.Text(Setting::LogLevel)).value_or(LogLevel::Info);
    config.statsInterval = std::chrono::seconds(texts.Number(Setting::Stats));
    config.metrics = CheckEndpoint(texts.Text(Setting::Metrics));
    config.drainTimeout = std::chrono::seconds(texts.Number(Setting::DrainTimeout));
    config.logFile = texts.Text(Setting::LogFile);
    return config;
}
