/*
 * Starts a program from its argv with fork and execve, sends its stdout and stderr to files (or
 * stderr to a pipe) and its stdin to /dev/null or a socket the test writes, then tracks it until
 * it is reaped. Every descriptor, path, argv and environment array is prepared before the fork, so
 * the child only rearranges descriptors and execs. Running, WaitForExit, Signal and Stop all go
 * through Reap, which stores the waitpid status once for ExitCode. Output is read by rereading the
 * whole file on each call, and WaitForListeningPort polls listening ports until the child has one
 * this process lacks.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "test_socket.h"
#include "wait.h"

namespace testing_support {
namespace {

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool IsExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(path.c_str(), X_OK) == 0;
}

int OpenForWriting(const std::string& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

std::string DeviceAndInode(int fd) {
    struct stat status {};
    if (fd < 0 || fstat(fd, &status) != 0) {
        return {};
    }
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

// The inherited environment with the given entries put over it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& entries,
                                          const std::string& stderrIdentity) {
    std::vector<std::string> result;
    // An entry without '=' is its own name: find gives npos, so substr keeps the whole text;
    // "PATH=/x" gives "PATH".
    const auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string inherited = *variable;
        // An inherited variable is dropped when a given entry has the same name, so the given
        // entries, appended below, replace it rather than appear twice.
        if (std::none_of(entries.begin(), entries.end(), [&](const std::string& entry) {
                return nameOf(entry) == nameOf(inherited);
            })) {
            result.push_back(inherited);
        }
    }
    for (std::string entry : entries) {
        const std::string token = "{stderr}";
        // Only the first "{stderr}" in an entry is replaced; when the stderr descriptor could not
        // be opened, DeviceAndInode gives an empty text.
        if (const auto at = entry.find(token); at != std::string::npos) {
            entry.replace(at, token.size(), stderrIdentity);
        }
        result.push_back(entry);
    }
    return result;
}

// The pointers point into the strings' own buffers, so texts must outlive them unchanged; the
// trailing nullptr ends the array as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string FindExecutable(const std::string& program) {
    // A name holding a slash is checked as a path and never searched for in PATH.
    if (program.find('/') != std::string::npos) {
        return IsExecutableFile(program) ? program : std::string();
    }
    const char* path = std::getenv("PATH");
    std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
    std::string directory;
    while (std::getline(directories, directory, ':')) {
        // An empty PATH element stands for the current directory: "/usr/bin::/bin" tries
        // "./program" second.
        std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

ChildProcess::ChildProcess(const ChildOptions& options) : m_options(options) {
    // With no argv nothing is started: m_pid stays -1, Started is false and Stop returns -1.
    if (m_options.argv.empty()) {
        return;
    }
    m_stdoutPath = options.stdoutPath.empty() ? m_directory.Path() + "/stdout" : options.stdoutPath;
    m_stderrPath =
        options.stderrTo == StderrTo::Stdout ? m_stdoutPath : m_directory.Path() + "/stderr";

    // Everything the child needs is made here: between fork and exec only
    // async-signal-safe calls are allowed.
    const int out = OpenForWriting(m_stdoutPath);
    int err = -1;
    int pipeEnds[2] = {-1, -1};
    // If pipe2 fails for UnreadPipe, the last branch runs and stderr shares the stdout file.
    if (options.stderrTo == StderrTo::File) {
        err = OpenForWriting(m_stderrPath);
    } else if (options.stderrTo == StderrTo::UnreadPipe && pipe2(pipeEnds, O_CLOEXEC) == 0) {
        err = pipeEnds[1];
        m_stderrPipe = pipeEnds[0];
    } else {
        err = out;
    }
    // A socket rather than a pipe: a write to a child gone fails with an
    // error instead of raising SIGPIPE in the test.
    int in = -1;
    int stdinEnds[2] = {-1, -1};
    if (!options.writableStdin) {
        in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    } else if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stdinEnds) == 0) {
        in = stdinEnds[0];
        m_stdin = stdinEnds[1];
        SetSendTimeout(m_stdin, kPatienceMs);  // a child that never reads fails the write
    }
    std::vector<std::string> arguments = options.argv;
    std::string program = FindExecutable(arguments[0]);
    if (program.empty()) {
        program = arguments[0];  // exec fails, and the child exits 127
    }
    // For StderrTo::Stdout the identity is that of the stdout file, since err is the same
    // descriptor.
    std::vector<std::string> variables = ChildEnvironment(options.environment, DeviceAndInode(err));
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(variables);

    // If any descriptor failed to open there is no fork and m_pid stays -1; whatever did open is
    // still closed below.
    if (out >= 0 && err >= 0 && in >= 0) {
        m_pid = fork();
        if (m_pid == 0) {
            if (options.ownProcessGroup) {
                setpgid(0, 0);
                // The kernel sends SIGKILL to the child when the thread that forked it ends.
                prctl(PR_SET_PDEATHSIG, SIGKILL);
            }
            // dup2 clears close-on-exec on the new numbers, so these three survive execve while
            // the O_CLOEXEC originals close.
            dup2(in, STDIN_FILENO);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            signal(SIGPIPE, SIG_DFL);  // a caller that ignores it (the bench) must not pass that on
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        if (m_pid > 0 && options.ownProcessGroup) {
            setpgid(m_pid, m_pid);  // also here, so the group exists before either side runs on
        }
    }
    // The child's copies alone keep them open.
    for (const int fd : {in, out}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    // err is skipped when it is out, so the file is not closed twice; for a pipe, closing this
    // write end lets the reader see the end once the child exits.
    if (err >= 0 && err != out) {
        close(err);
    }
}

ChildProcess::~ChildProcess() {
    // Stdin is closed first, so a child that waits for the end of its input can exit within Stop's
    // grace time.
    CloseStdin();
    Stop();
    if (m_stderrPipe >= 0) {
        close(m_stderrPipe);
    }
}

std::string ChildProcess::Stdout() const {
    return ReadWholeFile(m_stdoutPath);
}

std::string ChildProcess::Stderr() const {
    // With a pipe, stderr is only available through ReadStderrPipe.
    return m_stderrPipe >= 0 ? std::string() : ReadWholeFile(m_stderrPath);
}

bool ChildProcess::WaitForStdout(std::string_view text, int timeoutMs) {
    return WaitForOutput(false, text, timeoutMs);
}

bool ChildProcess::WaitForStderr(std::string_view text, int timeoutMs) {
    return WaitForOutput(true, text, timeoutMs);
}

bool ChildProcess::WaitForOutput(bool fromStderr, std::string_view text, int timeoutMs) {
    bool found = false;
    WaitUntil(
        [&] {
            // Read before testing for the exit, so output printed just before it counts.
            found = (fromStderr ? Stderr() : Stdout()).find(text) != std::string::npos;
            return found || !Running();
        },
        std::chrono::milliseconds(timeoutMs));
    return found;
}

std::string ChildProcess::ReadStderrPipe(int timeoutMs) {
    std::string text;
    char chunk[65536];
    WaitUntil(
        [&] {
            pollfd ready{m_stderrPipe, POLLIN, 0};
            // A zero time-out drains only what is ready now; returning false lets WaitUntil poll
            // again until its time-out.
            while (poll(&ready, 1, 0) > 0) {
                const ssize_t got = read(m_stderrPipe, chunk, sizeof chunk);
                if (got <= 0) {
                    return true;  // the end, or no pipe
                }
                text.append(chunk, static_cast<std::size_t>(got));
            }
            return false;
        },
        std::chrono::milliseconds(timeoutMs));
    return text;
}

bool ChildProcess::WriteStdin(std::string_view text) {
    // Bounded: each send moves a byte at least, or fails within the send time-out.
    while (!text.empty() && m_stdin >= 0) {
        // MSG_NOSIGNAL turns a write to a closed socket into an error; a send may move only part
        // of the text, so the loop resends the rest.
        const ssize_t sent = send(m_stdin, text.data(), text.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        // Zero, or any error other than EINTR (including the send time-out), ends the write as
        // failed.
        if (sent <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return text.empty();
}

void ChildProcess::CloseStdin() {
    if (m_stdin >= 0) {
        close(m_stdin);
        m_stdin = -1;
    }
}

bool ChildProcess::Reap(bool block) {
    // Once reaped, waitpid is not called again and m_status keeps the collected status.
    if (m_pid > 0 && !m_reaped && waitpid(m_pid, &m_status, block ? 0 : WNOHANG) == m_pid) {
        m_reaped = true;
    }
    // A child never started counts as ended, so Running is false for it.
    return m_reaped || m_pid <= 0;
}

bool ChildProcess::Running() {
    return !Reap(false);
}

void ChildProcess::Signal(int signal) {
    if (Running()) {
        kill(m_pid, signal);
    }
}

std::optional<int> ChildProcess::WaitForExit(int timeoutMs) {
    if (m_pid <= 0 ||
        !WaitUntil([&] { return Reap(false); }, std::chrono::milliseconds(timeoutMs))) {
        return std::nullopt;
    }
    return ExitCode();
}

int ChildProcess::Stop() {
    if (m_pid <= 0) {
        return -1;
    }
    if (Running()) {
        // With a zero grace time no SIGTERM is sent and the wait is given zero time.
        if (m_options.stopGraceMs > 0) {
            kill(m_pid, SIGTERM);
        }
        if (!WaitForExit(m_options.stopGraceMs)) {
            kill(m_pid, SIGKILL);
            // A blocking reap after SIGKILL so the status is recorded before ExitCode reads it.
            Reap(true);
        }
    }
    // Children it forked share the group whose id is its pid, and may still be closing.
    if (m_options.ownProcessGroup && kill(-m_pid, SIGTERM) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        kill(-m_pid, SIGKILL);
    }
    return ExitCode();
}

int ChildProcess::ExitCode() const {
    if (!m_reaped) {
        return -1;
    }
    if (WIFEXITED(m_status)) {
        return WEXITSTATUS(m_status);
    }
    // A child killed by SIGKILL (9) gives 137.
    return 128 + WTERMSIG(m_status);
}

std::uint16_t WaitForListeningPort(ChildProcess& process, std::chrono::milliseconds patience) {
    std::uint16_t port = 0;
    WaitUntil(
        [&] {
            // Between its fork and its exec the child holds this process's
            // sockets too; those are not the ones it listens on.
            const std::set<std::uint16_t> ours = ListeningPortsOf(getpid(), true);
            // Reset on each pass, so the result reflects only the latest reading.
            port = 0;
            for (const std::uint16_t listening : ListeningPortsOf(process.Pid())) {
                // The first port the child holds that this process does not also hold is taken.
                if (ours.count(listening) == 0) {
                    port = listening;
                    break;
                }
            }
            // Polling ends on a port or on the child's exit; in the second case the port stays 0.
            return port != 0 || !process.Running();
        },
        patience);
    return port;
}

}  // namespace testing_support
