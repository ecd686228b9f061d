#include "ssh_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "wait.h"

namespace testing_support {
namespace {

// sshd is often outside an ordinary user's PATH. It must be run by its
// absolute path, since it execs itself again for every connection.
std::string SshdPath() {
    std::string found = FindExecutable("sshd");
    if (!found.empty()) {
        return found;
    }
    return access("/usr/sbin/sshd", X_OK) == 0 ? "/usr/sbin/sshd" : "";
}

std::string CurrentUser() {
    const passwd* entry = getpwuid(geteuid());
    return entry != nullptr ? entry->pw_name : "";
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// An ed25519 key pair without a passphrase; false when ssh-keygen fails.
bool MakeKey(const std::string& path) {
    ChildOptions options;
    options.argv = {"ssh-keygen", "-q", "-t",           "ed25519", "-N",
                    "",           "-C", "vorlane-test", "-f",      path};
    ChildProcess keygen(options);
    return keygen.WaitForExit(static_cast<int>(kPatience.count())) == 0;
}

}  // namespace

std::string SshServer::MissingPrograms() {
    std::string missing = SshdPath().empty() ? "sshd" : "";
    for (const char* program : {"ssh", "scp", "ssh-keygen", "socat"}) {
        if (FindExecutable(program).empty()) {
            missing += (missing.empty() ? "" : ", ") + std::string(program);
        }
    }
    return missing;
}

SshServer::SshServer(const std::vector<std::string>& extraConfig)
    : m_user(CurrentUser()), m_clientKey(m_directory.Path() + "/client_key") {
    const std::string missing = MissingPrograms();
    if (!missing.empty()) {
        m_failure = "not installed: " + missing;
        return;
    }
    const std::string& dir = m_directory.Path();
    if (!MakeKey(dir + "/host_key") || !MakeKey(m_clientKey)) {
        m_failure = "ssh-keygen failed";
        return;
    }
    m_directory.WriteFile("authorized_keys", ReadFile(m_clientKey + ".pub"));
    // As root, sshd separates privileges into this directory, which the
    // system's service would otherwise make at its start.
    if (geteuid() == 0) {
        mkdir("/run/sshd", 0755);
    }
    // Only this client key logs in, only as this user, and nothing of the
    // system's sshd setup (PAM, its host keys, its config) is used.
    std::string config = "HostKey " + dir +
                         "/host_key\n"
                         "AuthorizedKeysFile " +
                         dir +
                         "/authorized_keys\n"
                         "UsePAM no\n"
                         "StrictModes no\n"
                         "PasswordAuthentication no\n"
                         "KbdInteractiveAuthentication no\n"
                         "PubkeyAuthentication yes\n"
                         "PermitRootLogin prohibit-password\n"
                         "AllowTcpForwarding local\n"
                         "PrintMotd no\n"
                         "Subsystem sftp internal-sftp\n";  // scp speaks SFTP since OpenSSH 9.0
    for (const std::string& line : extraConfig) {
        config += line + "\n";
    }
    Launch(config);
}

SshServer::~SshServer() = default;  // the process is stopped by its PID

// sshd cannot listen on a port the system picks, so socat does, on port 0, and
// names the port in its log; each connection gets an sshd of its own in inetd
// mode (-i), in socat's process group.
void SshServer::Launch(const std::string& configText) {
    const std::string configPath = m_directory.WriteFile("sshd_config", configText);
    const std::string sshd = SshdPath() + " -i -e -f " + configPath;
    ChildOptions check;
    check.argv = {SshdPath(), "-t", "-f", configPath};
    ChildProcess checked(check);
    if (checked.WaitForExit(static_cast<int>(kPatience.count())) != 0) {
        m_failure = "sshd refused its config: " + checked.Stderr();
        return;
    }
    ChildOptions options;
    options.argv = {"socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1,fork", "EXEC:" + sshd};
    options.stopGraceMs = 3000;
    options.ownProcessGroup = true;  // dies with the caller, and the sessions with it
    m_process = std::make_unique<ChildProcess>(options);
    // "2026/12/10 19:40:00 socat[123] N listening on AF=2 127.0.0.1:40123"
    const std::regex listening(" listening on AF=2 127\\.0\\.0\\.1:(\\d+)\n");
    std::smatch match;
    const bool found = WaitUntil([&] {
        const std::string log = m_process->Stderr();
        if (std::regex_search(log, match, listening)) {
            m_port = static_cast<std::uint16_t>(std::stoul(match[1].str()));
            return true;
        }
        return !m_process->Running();
    });
    if (!found || m_port == 0) {
        m_failure = "socat did not listen for sshd: " + m_process->Stderr();
        m_process->Stop();
    }
}

std::vector<std::string> SshServer::ClientOptions() const {
    return {"-F", "/dev/null",
            "-i", m_clientKey,
            "-o", "IdentitiesOnly=yes",
            "-o", "StrictHostKeyChecking=no",
            "-o", "UserKnownHostsFile=/dev/null",
            "-o", "BatchMode=yes",
            "-o", "LogLevel=ERROR",
            "-o", "ConnectTimeout=10"};
}

}  // namespace testing_support
