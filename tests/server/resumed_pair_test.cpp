// Two vorlane-relay processes whose sealed link the network breaks under a
// live connection: a tap between them resets it, blackholes it, stalls it
// and moves its address, and the programs at both ends must see every byte
// once and in order, an ssh session its shell, and a link gone for good a
// cut (never a whole-looking end) on both sides within the resume time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "link_tap.h"
#include "loopback_server.h"
#include "random_bytes.h"
#include "relay_process.h"
#include "scratch_directory.h"
#include "seal/link_key.h"
#include "ssh_server.h"
#include "wait.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing_support::ChildOptions;
using testing_support::ChildProcess;
using testing_support::LinkTap;
using testing_support::ListeningRelay;
using testing_support::LoopbackServer;
using testing_support::ScratchDirectory;
using testing_support::SshServer;
using testing_support::TestSocket;
using testing_support::WaitUntil;

// A link that hears nothing for this long is taken for broken by its relay.
constexpr seconds kSilenceLimit{15};

// The log lines of one event ("event=close"), each without its newline.
std::vector<std::string> LinesOf(const std::string& log, const std::string& event) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.find(" " + event + " ") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// A field's value in a logfmt line ("id" in "... id=7 ..."), or "".
std::string FieldOf(const std::string& line, const std::string& name) {
    const std::string key = " " + name + "=";
    const auto at = line.find(key);
    if (at == std::string::npos) {
        return {};
    }
    const auto from = at + key.size();
    return line.substr(from, line.find(' ', from) - from);
}

std::vector<std::string> ClosesOf(const std::string& log, const std::string& id) {
    std::vector<std::string> closes;
    for (const std::string& line : LinesOf(log, "event=close")) {
        if (FieldOf(line, "id") == id) {
            closes.push_back(line);
        }
    }
    return closes;
}

// Where two byte strings first differ, for a message that says which bytes went wrong.
std::size_t FirstDifference(const std::string& a, const std::string& b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        ++at;
    }
    return at;
}

class ResumedPairTest : public testing::Test {
  protected:
    // target <- Server-mode relay <- tap <- Client-mode relay, both relays
    // with the same key and resume time-out, read from their config files.
    void StartPair(std::uint16_t targetPort, int resumeSeconds) {
        const std::string common =
            "[Vorlane]\nLinkKey=" + seal::FormatLinkKey(seal::GenerateLinkKey()) +
            "\nResumeTimeout=" + std::to_string(resumeSeconds) + "\n";
        m_server = std::make_unique<ListeningRelay>(
            targetPort,
            std::vector<std::string>{"--config",
                                     m_files.WriteFile("server.ini", common + "EncodeServer=1\n")});
        ASSERT_TRUE(m_server->WaitUntilListening()) << m_server->Process().Stderr();
        m_tap = std::make_unique<LinkTap>(m_server->Port());
        m_client = std::make_unique<ListeningRelay>(
            m_tap->Port(),
            std::vector<std::string>{"--config",
                                     m_files.WriteFile("client.ini", common + "EncodeClient=1\n")});
        ASSERT_TRUE(m_client->WaitUntilListening()) << m_client->Process().Stderr();
    }

    void TearDown() override {
        if (m_tap) {
            m_tap->Stop();
        }
        if (HasFailure() && m_client) {
            std::cerr << "Client-mode relay:\n"
                      << ClientLog() << "Server-mode relay:\n"
                      << ServerLog();
        }
    }

    std::string ClientLog() { return m_client->Process().Stderr(); }
    std::string ServerLog() { return m_server->Process().Stderr(); }

    // The link breaks each relay has logged so far: {Client mode, Server mode}.
    std::pair<std::size_t, std::size_t> Breaks() {
        return {LinesOf(ClientLog(), "event=link_broken").size(),
                LinesOf(ServerLog(), "event=link_broken").size()};
    }

    // A blackhole held until both relays gave the link up.
    void BlackholeUntilBothBreak() {
        const auto before = Breaks();
        m_tap->Blackhole(true);
        WaitUntil(
            [&] {
                const auto now = Breaks();
                return now.first > before.first && now.second > before.second;
            },
            kSilenceLimit + seconds(10));
        m_tap->Blackhole(false);
    }

    // ssh running a remote shell through the pair, whose commands the test
    // writes; the outage comes between two of them, and the shell is the
    // same after it.
    void RunShellAcross(const std::function<void()>& outage) {
        const std::string missing = SshServer::MissingPrograms();
        if (!missing.empty()) {
            GTEST_SKIP() << "not installed: " << missing;
        }
        SshServer sshd;
        ASSERT_TRUE(sshd.Listening()) << sshd.Failure();
        StartPair(sshd.Port(), 60);

        ChildOptions options;
        options.argv = {"ssh"};
        const std::vector<std::string> common = sshd.ClientOptions();
        options.argv.insert(options.argv.end(), common.begin(), common.end());
        options.argv.insert(options.argv.end(), {"-p", std::to_string(m_client->Port()),
                                                 sshd.User() + "@127.0.0.1", "sh"});
        options.writableStdin = true;
        options.stopGraceMs = 0;
        ChildProcess ssh(options);

        // The shell's own pid: a new shell would print another.
        ASSERT_TRUE(ssh.WriteStdin("echo one $$\n"));
        ASSERT_TRUE(
            WaitUntil([&] { return ssh.Stdout().find('\n') != std::string::npos; }, seconds(30)))
            << ssh.Stderr();
        const std::string first = ssh.Stdout();
        const std::string shell = first.substr(4, first.size() - 5);
        outage();
        ASSERT_TRUE(ssh.WriteStdin("echo two $$\n"));
        EXPECT_TRUE(ssh.WaitForStdout("two", 30000)) << ssh.Stderr();
        ssh.WriteStdin("exit\n");
        EXPECT_EQ(ssh.WaitForExit(30000), 0) << ssh.Stderr();
        EXPECT_EQ(ssh.Stdout(), "one " + shell + "\ntwo " + shell + "\n");
    }

    // The close lines of the test's connection: the first one each relay opened.
    static std::vector<std::string> FirstConnectionCloses(const std::string& log) {
        const std::vector<std::string> opens = LinesOf(log, "event=open");
        return opens.empty() ? std::vector<std::string>()
                             : ClosesOf(log, FieldOf(opens.front(), "id"));
    }

    // The close reasons of that connection, {Client mode, Server mode}, once
    // both relays closed it, each once; empty when one never did.
    std::vector<std::string> CloseReasons() {
        if (!WaitUntil([&] {
                return !FirstConnectionCloses(ClientLog()).empty() &&
                       !FirstConnectionCloses(ServerLog()).empty();
            })) {
            ADD_FAILURE() << "a relay did not close the connection";
            return {};
        }
        std::vector<std::string> reasons;
        for (const std::string& log : {ClientLog(), ServerLog()}) {
            const std::vector<std::string> closes = FirstConnectionCloses(log);
            EXPECT_EQ(closes.size(), 1u);
            reasons.push_back(FieldOf(closes.front(), "reason"));
        }
        return reasons;
    }

    ScratchDirectory m_files;
    std::unique_ptr<ListeningRelay> m_server;
    std::unique_ptr<LinkTap> m_tap;
    std::unique_ptr<ListeningRelay> m_client;
};

// Five cuts of every kind mid-transfer, one of them an outage long enough
// that both relays give the link up: both streams arrive whole and in order.
TEST_F(ResumedPairTest, FiftyMegabytesEachWayCrossFiveCutsWholeAndInOrder) {
    testing_support::EchoServer echo;
    StartPair(echo.Port(), 60);
    const std::string request = testing_support::RandomBytes(std::size_t{50} << 20, 29);

    std::atomic<int> cutsDone{0};
    std::thread cutter([&] {
        // Each cut once this many more bytes crossed the tap, both ways
        // counted: five fall well inside the 100 MB.
        constexpr std::uint64_t kStep = std::uint64_t{12} << 20;
        std::uint64_t seen = 0;
        const auto passedMore = [&] {
            const bool passed = WaitUntil([&] { return m_tap->BytesPassed() >= seen + kStep; },
                                          milliseconds(60000));
            seen = m_tap->BytesPassed();
            return passed;
        };
        if (!passedMore()) {
            return;
        }
        m_tap->Reset();
        ++cutsDone;
        if (!passedMore()) {
            return;
        }
        BlackholeUntilBothBreak();
        ++cutsDone;
        if (!passedMore()) {
            return;
        }
        m_tap->Stall(true);
        std::this_thread::sleep_for(seconds(2));
        m_tap->Stall(false);
        ++cutsDone;
        if (!passedMore()) {
            return;
        }
        m_tap->MoveTo("127.0.0.3");
        ++cutsDone;
        if (!passedMore()) {
            return;
        }
        m_tap->Reset();
        ++cutsDone;
    });

    bool sawEnd = false;
    std::string answer;
    {
        TestSocket client = testing_support::Connect(m_client->Port());
        ASSERT_TRUE(client.valid());
        // The blackhole alone takes the silence limit and a swallowed relink.
        answer = client.SendAllAndReadBack(request, &sawEnd, 100000);
    }
    cutter.join();

    EXPECT_EQ(cutsDone.load(), 5) << "a cut came after the transfer's end";
    EXPECT_TRUE(sawEnd);
    const std::string arrived = echo.Received();
    EXPECT_EQ(arrived.size(), request.size());
    EXPECT_TRUE(arrived == request)
        << "toward the target: first wrong byte at " << FirstDifference(arrived, request);
    EXPECT_EQ(answer.size(), request.size());
    EXPECT_TRUE(answer == request)
        << "toward the client: first wrong byte at " << FirstDifference(answer, request);

    for (const std::string& log : {ClientLog(), ServerLog()}) {
        EXPECT_FALSE(LinesOf(log, "event=link_broken").empty());
        EXPECT_FALSE(LinesOf(log, "event=link_resumed").empty());
    }
    bool moved = false;
    for (const std::string& line : LinesOf(ServerLog(), "event=link_resumed")) {
        moved = moved || FieldOf(line, "via").rfind("127.0.0.3:", 0) == 0;
    }
    EXPECT_TRUE(moved) << "the Server-mode relay took a link from the new address";

    // Each end closes the connection once, as a whole stream.
    for (const std::string& reason : CloseReasons()) {
        EXPECT_TRUE(reason == "client_closed" || reason == "target_closed") << reason;
    }
}

// An outage shorter than the silence limit: the link outlives it, and what
// was sent meanwhile (keep-alives, the shell's bytes) arrives late but whole.
TEST_F(ResumedPairTest, AnSshShellOutlivesATenSecondBlackhole) {
    RunShellAcross([this] {
        m_tap->Blackhole(true);
        std::this_thread::sleep_for(seconds(10));
        m_tap->Blackhole(false);
    });
}

// An outage that both relays take for a broken link: the shell is the same
// on the new one.
TEST_F(ResumedPairTest, AnSshShellOutlivesABrokenLink) {
    RunShellAcross([this] { BlackholeUntilBothBreak(); });
}

TEST_F(ResumedPairTest, ALinkGoneLongerThanTheResumeTimeOutCutsBothEnds) {
    std::atomic<bool> targetSawEnd{false};
    LoopbackServer echo([&](TestSocket& connection, int) {
        LoopbackServer::Echo(connection);
        targetSawEnd = true;
    });
    StartPair(echo.Port(), 2);
    TestSocket client = testing_support::Connect(m_client->Port());
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(client.Send("before the break"));
    ASSERT_EQ(client.Read(16), "before the break");

    m_tap->Blackhole(true);
    const auto cutAt = std::chrono::steady_clock::now();
    bool sawEnd = true;
    const std::string after = client.ReadToEnd(&sawEnd, 40000);
    const auto took = std::chrono::steady_clock::now() - cutAt;
    EXPECT_TRUE(after.empty());
    EXPECT_FALSE(sawEnd) << "a cut stream must not look whole";
    EXPECT_LT(took, kSilenceLimit + seconds(2) + seconds(8));

    EXPECT_EQ(CloseReasons(), (std::vector<std::string>{"resume_timeout", "resume_timeout"}));
    EXPECT_TRUE(WaitUntil([&] { return targetSawEnd.load(); })) << "the target is let go";
}

}  // namespace
