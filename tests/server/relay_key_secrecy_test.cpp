// The link key against the mistakes and attacks around it on vorlane-relay:
// a key in the wrong place of the config file is never printed (at start,
// by --check-config, in a reload's log line); a file holding a key that
// others may read or change is refused; systemd's credential is read; and a
// relay holding a key cannot be dumped.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "key_leak.h"
#include "relay_process.h"
#include "scratch_directory.h"
#include "seal/link_key.h"
#include "test_socket.h"

namespace {

using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::KeyLeak;
using testing_support::kPatienceMs;
using testing_support::RelayProcess;
using testing_support::ScratchDirectory;

const std::string kKey = "q83vASNFZ4mrze8BI0VniavN7wEjRWeJq83vASNFZ4k=";
const seal::LinkKey kKeyBytes = std::get<seal::LinkKey>(seal::ParseLinkKey(kKey));
constexpr unsigned kNobody = 65534;

std::string WithKey(std::string text) {
    for (std::size_t at = text.find("{key}"); at != std::string::npos; at = text.find("{key}")) {
        text.replace(at, 5, kKey);
    }
    return text;
}

// ---- The key is never printed ----

struct LeakCase {
    const char* name;
    std::string lines;  // of the [Vorlane] section; {key} is the key
    std::string named;  // what stderr says, after "vorlane-relay: FILE"
};

void PrintTo(const LeakCase& c, std::ostream* out) {
    *out << c.name;
}

class RelayKeyLeakTest : public testing::TestWithParam<LeakCase> {};

TEST_P(RelayKeyLeakTest, TheLineIsNamedAndTheKeyIsNotShown) {
    const LeakCase& c = GetParam();
    const ScratchDirectory directory;
    const std::string path =
        directory.WriteFile("a.ini", WithKey("[Vorlane]\nEncodeServer=1\n" + c.lines));
    for (const bool check : {false, true}) {
        std::vector<std::string> arguments = {"--config", path, "--listen", "0"};
        if (check) {
            arguments.push_back("--check-config");
        }
        RelayProcess relay(arguments);
        EXPECT_EQ(relay.WaitForExit(kPatienceMs), 2);
        const std::string output = relay.Stdout() + relay.Stderr();
        EXPECT_NE(relay.Stderr().find("vorlane-relay: " + path + c.named), std::string::npos)
            << output;
        EXPECT_EQ(KeyLeak(output, kKeyBytes), "") << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayKeyLeakTest,
    testing::Values(
        LeakCase{"UnknownKey", "LinkKeys={key}\n",
                 " line 3: LinkKeys is not a known key (LinkKey?)"},
        LeakCase{"MisspeltKey", "Link_Key={key}\n",
                 " line 3: Link_Key is not a known key (LinkKey?)"},
        LeakCase{"KeyAsAPort", "DestPort={key}\n",
                 " line 3: DestPort is not a number from 1 to 65535 (the value is not shown"},
        LeakCase{"KeyAsTheTarget", "DestAddr={key}\n",
                 " line 3: DestAddr is not a host name or address (the value is not shown"},
        LeakCase{"KeyAsAnAddress", "BindAddr=\"{key}\"\n",
                 " line 3: BindAddr is not an IPv4 or IPv6 address (the value is not shown"},
        LeakCase{"KeyAloneOnALine", "{key}\n",
                 " line 3: a key that is not known (not shown: it may be a link key)"},
        LeakCase{"KeyAfterABlank", "LinkKey {key}\n",
                 " line 3: a key that is not known (not shown: it may be a link key) (LinkKey "
                 "and its value with a blank between, not \"=\"?)"},
        LeakCase{"KeyWithoutItsPadding", "LinkKey " + kKey.substr(0, 43) + "\n",
                 " line 3 is not a Key=value line (not shown"},
        LeakCase{"KeyTwice", "LinkKey={key}\nlinkkey={key}\n",
                 " line 4: LinkKey is given twice (first on line 3)"},
        LeakCase{"KeyRunTogetherTwice", "LinkKey={key}{key}\n",
                 " line 3: LinkKey: the link key is there 2 times (pasted twice?); keep one"},
        LeakCase{"KeyCutShort", "LinkKey=" + kKey.substr(0, 40) + "\n",
                 " line 3: LinkKey: the link key is 30 bytes; it must be exactly 32"}),
    [](const testing::TestParamInfo<LeakCase>& info) { return info.param.name; });

// A key pasted after the wrong option is not repeated either.
TEST(RelayKeyLeakOptionTest, AKeyAsAnOptionsValueIsNotRepeated) {
    for (const char* option : {"--target", "--listen", "--bind", "--allow"}) {
        RelayProcess relay({option, kKey, "--check-config"});
        EXPECT_EQ(relay.WaitForExit(kPatienceMs), 2) << option;
        EXPECT_NE(relay.Stderr().find(std::string(option) + ": the value (not shown"),
                  std::string::npos)
            << relay.Stderr();
        EXPECT_EQ(KeyLeak(relay.Stderr() + relay.Stdout(), kKeyBytes), "") << relay.Stderr();
    }
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// True once the relay's log holds the part `count` times.
bool WaitForCount(ChildProcess& relay, const std::string& part, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (Count(relay.Stderr(), part) < count) {
        if (std::chrono::steady_clock::now() > deadline || !relay.Running()) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A running relay reads the file again on SIGHUP: the error goes to its log.
TEST(RelayKeyLeakReloadTest, AReloadWithTheKeyMisplacedLogsTheLineWithoutIt) {
    const ScratchDirectory directory;
    const std::string path = directory.WriteFile("a.ini", "[Vorlane]\nDestPort=9\n");
    RelayProcess relay({"--config", path, "--listen", "0"});
    ASSERT_TRUE(relay.WaitForStderr("event=listening", kPatienceMs)) << relay.Stderr();
    const std::vector<std::string> mistakes = {"LinkKeys={key}\n", "DestPort={key}\n", "{key}\n"};
    for (std::size_t i = 0; i < mistakes.size(); ++i) {
        directory.WriteFile("a.ini", WithKey("[Vorlane]\nEncodeServer=1\n" + mistakes[i]));
        relay.Signal(SIGHUP);
        ASSERT_TRUE(WaitForCount(relay, "event=reload_failed", i + 1)) << relay.Stderr();
    }
    const std::string log = relay.Stderr();
    EXPECT_EQ(Count(log, "error=\"" + path + " line 3: "), mistakes.size()) << log;
    EXPECT_EQ(KeyLeak(log, kKeyBytes), "") << log;
    EXPECT_TRUE(relay.Running());
}

// ---- Files that hold a key are the relay's alone ----

enum class Holder { KeyFile, ConfigWithKey, ConfigWithoutKey };

struct AccessCase {
    const char* name;
    Holder holder;
    unsigned mode;
    std::string named;  // in the error; empty: the file is taken
};

void PrintTo(const AccessCase& c, std::ostream* out) {
    *out << c.name;
}

std::vector<std::string> HolderArguments(const ScratchDirectory& directory, Holder holder,
                                         std::string* path) {
    switch (holder) {
        case Holder::KeyFile:
            *path = directory.WriteFile("link.key", kKey + "\n");
            return {"--key-file", *path, "--encode", "server"};
        case Holder::ConfigWithKey:
            *path =
                directory.WriteFile("a.ini", "[Vorlane]\nEncodeServer=1\nLinkKey=" + kKey + "\n");
            return {"--config", *path};
        case Holder::ConfigWithoutKey:
            *path = directory.WriteFile("a.ini", "[Vorlane]\nDestPort=9\nLinkKey=\n");
            return {"--config", *path};
    }
    return {};
}

class RelayKeyFileAccessTest : public testing::TestWithParam<AccessCase> {};

TEST_P(RelayKeyFileAccessTest, OnlyAFileOfTheRelaysOwnIsTaken) {
    const AccessCase& c = GetParam();
    const ScratchDirectory directory;
    std::string path;
    std::vector<std::string> arguments = HolderArguments(directory, c.holder, &path);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    arguments.push_back("--check-config");
    RelayProcess relay(arguments);
    if (c.named.empty()) {
        EXPECT_EQ(relay.WaitForExit(kPatienceMs), 0) << relay.Stderr();
        return;
    }
    EXPECT_EQ(relay.WaitForExit(kPatienceMs), 2);
    EXPECT_NE(relay.Stderr().find(c.named), std::string::npos) << relay.Stderr();
    EXPECT_NE(relay.Stderr().find("chmod 600 '" + path + "'"), std::string::npos) << relay.Stderr();
    EXPECT_EQ(KeyLeak(relay.Stderr(), kKeyBytes), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelayKeyFileAccessTest,
    testing::Values(
        AccessCase{"KeyFileOthersRead", Holder::KeyFile, 0644, "others can read it (mode 0644)"},
        AccessCase{"KeyFileGroupReads", Holder::KeyFile, 0640, "others can read it (mode 0640)"},
        AccessCase{"KeyFileAllWrite", Holder::KeyFile, 0666, "others can write it (mode 0666)"},
        AccessCase{"KeyFileGroupWrites", Holder::KeyFile, 0620, "others can write it (mode 0620)"},
        AccessCase{"KeyFileOwnersAlone", Holder::KeyFile, 0400, ""},
        AccessCase{"ConfigWithKeyOthersRead", Holder::ConfigWithKey, 0644,
                   "holds LinkKey= and others can read it (mode 0644)"},
        AccessCase{"ConfigWithKeyAllWrite", Holder::ConfigWithKey, 0666,
                   "holds LinkKey= and others can write it (mode 0666)"},
        AccessCase{"ConfigWithKeyOwnersAlone", Holder::ConfigWithKey, 0600, ""},
        // The packaged unit's throwaway user must read /etc/vorlane/NAME.ini.
        AccessCase{"ConfigWithoutKeyForAll", Holder::ConfigWithoutKey, 0644, ""}),
    [](const testing::TestParamInfo<AccessCase>& info) { return info.param.name; });

// What the system says, not just "cannot read"; a device that never ends is
// not read forever.
TEST(RelayKeyFileReadTest, AnUnreadableKeyFileGivesTheReason) {
    const ScratchDirectory directory;
    RelayProcess relay({"--key-file", directory.Path(), "--encode", "server", "--check-config"});
    EXPECT_EQ(relay.WaitForExit(kPatienceMs), 2);
    EXPECT_EQ(relay.Stderr(), "vorlane-relay: --key-file '" + directory.Path() +
                                  "': cannot read it: Is a directory\n");

    RelayProcess endless({"--key-file", "/dev/zero", "--encode", "server", "--check-config"});
    EXPECT_EQ(endless.WaitForExit(kPatienceMs), 2);
    EXPECT_EQ(endless.Stderr(),
              "vorlane-relay: --key-file '/dev/zero': cannot read it: it is "
              "larger than 16 MiB, which no config or key file is\n");
}

// Another user could swap a key in a file of theirs, whatever its mode.
TEST(RelayKeyFileOwnerTest, AKeyFileOfAnotherUserIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file away";
    }
    const ScratchDirectory directory;
    const std::string path = directory.WriteFile("link.key", kKey);
    ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
    RelayProcess relay({"--key-file", path, "--encode", "server", "--check-config"});
    EXPECT_EQ(relay.WaitForExit(kPatienceMs), 2);
    EXPECT_NE(relay.Stderr().find("belongs to user 65534, who could swap the link key"),
              std::string::npos)
        << relay.Stderr();
}

// The file is read again on SIGHUP: one opened to others since is refused,
// and the relay runs on with the key and settings it had.
TEST(RelayKeyFileReloadTest, AReloadOfAFileOpenedToOthersKeepsTheRunningSettings) {
    const ScratchDirectory directory;
    const std::string path =
        directory.WriteFile("a.ini", "[Vorlane]\nEncodeServer=1\nLinkKey=" + kKey + "\n");
    RelayProcess relay({"--config", path, "--listen", "0"});
    ASSERT_TRUE(relay.WaitForStderr("event=listening", kPatienceMs)) << relay.Stderr();
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    relay.Signal(SIGHUP);
    ASSERT_TRUE(relay.WaitForStderr("event=reload_failed", kPatienceMs)) << relay.Stderr();
    EXPECT_NE(relay.Stderr().find("others can write it (mode 0666)"), std::string::npos)
        << relay.Stderr();
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    relay.Signal(SIGHUP);
    ASSERT_TRUE(relay.WaitForStderr("event=reload ", kPatienceMs)) << relay.Stderr();
    EXPECT_NE(relay.Stderr().find("changed=nothing"), std::string::npos) << relay.Stderr();
}

// ---- systemd's credential ----

TEST(RelayCredentialTest, TheKeyComesFromTheCredentialsDirectory) {
    const ScratchDirectory directory;
    // systemd's copy: its own ACL may show as group bits, and it is taken as it is.
    const std::string credential = directory.WriteFile("link.key", kKey + "\n");
    ASSERT_EQ(chmod(credential.c_str(), 0440), 0);
    const std::vector<std::string> environment = {"CREDENTIALS_DIRECTORY=" + directory.Path()};

    RelayProcess taken({"--encode", "server", "--check-config"}, environment);
    EXPECT_EQ(taken.WaitForExit(kPatienceMs), 0) << taken.Stderr();
    EXPECT_NE(taken.Stdout().find("\nLinkKey=(set, not shown)\n"), std::string::npos);

    // Without a mode the key would leave the link plain: the credential is named.
    RelayProcess named({"--check-config"}, environment);
    EXPECT_EQ(named.WaitForExit(kPatienceMs), 2);
    EXPECT_NE(named.Stderr().find("credential link.key ('" + credential +
                                  "'): a link key needs client or server mode"),
              std::string::npos)
        << named.Stderr();

    // A unit without LoadCredential= for the key: no key at all.
    const ScratchDirectory empty;
    RelayProcess none({"--check-config"}, {"CREDENTIALS_DIRECTORY=" + empty.Path()});
    EXPECT_EQ(none.WaitForExit(kPatienceMs), 0) << none.Stderr();
    EXPECT_NE(none.Stdout().find("\nLinkKey=\n"), std::string::npos);
}

// ---- Core dumps ----

struct ProcessOwners {
    unsigned processUser = 0;    // the real user in /proc/PID/status
    unsigned procFilesUser = 0;  // the owner of /proc/PID/status itself
};

ProcessOwners OwnersOf(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    ProcessOwners owners;
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        owners.procFilesUser = status.st_uid;
    }
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            owners.processUser = static_cast<unsigned>(std::stoul(line.substr(4)));
        }
    }
    return owners;
}

// The kernel gives a process that may not be dumped root's /proc files:
// run as nobody, a relay with a key has them, one without keeps its own.
TEST(RelayCoreDumpTest, ARelayHoldingAKeyCannotBeDumped) {
    if (geteuid() != 0 || testing_support::FindExecutable("setpriv").empty()) {
        GTEST_SKIP() << "needs root and setpriv to run the relay as another user";
    }
    const ScratchDirectory directory;
    ASSERT_EQ(chown(directory.Path().c_str(), kNobody, kNobody), 0);
    const std::string key = directory.WriteFile("link.key", kKey);
    ASSERT_EQ(chown(key.c_str(), kNobody, kNobody), 0);
    for (const bool withKey : {false, true}) {
        ChildOptions options;
        options.argv = {"setpriv",
                        "--reuid=65534",
                        "--regid=65534",
                        "--clear-groups",
                        VORLANE_RELAY_PATH,
                        "--listen",
                        "0"};
        if (withKey) {
            options.argv.insert(options.argv.end(), {"--key-file", key, "--encode", "server"});
        }
        ChildProcess relay(options);
        ASSERT_TRUE(relay.WaitForStderr("event=listening", kPatienceMs)) << relay.Stderr();
        const ProcessOwners owners = OwnersOf(relay.Pid());
        EXPECT_EQ(owners.processUser, kNobody);
        EXPECT_EQ(owners.procFilesUser, withKey ? 0U : kNobody) << "with a key: " << withKey;
    }
}

}  // namespace
