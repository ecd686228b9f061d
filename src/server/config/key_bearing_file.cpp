/*
 * Reads a whole file into a string that is wiped on destruction, on move and on regrowth, and
 * judges the file's owner and mode bits. ReadKeyBearingFile reads unbuffered, takes owner and mode
 * from fstat on the open handle on POSIX, and stops at end of file or past 16 MiB. FindLooseAccess
 * works only from the fields that read filled in.
 */
#include "server/config/key_bearing_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "seal/wipe.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// A key file is a line; a config file a few kilobytes. Reads go straight into
// the string, not through a stdio buffer that would keep a copy.
constexpr std::size_t kReadStep = 4096;
// Far beyond any config or key file: a path to /dev/urandom ends here.
constexpr std::size_t kLargestFile = 16U << 20U;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

#ifndef _WIN32
std::string ModeText(unsigned mode) {
    char text[8];
    // Only the permission, setuid, setgid and sticky bits are kept: an st_mode of 0100640 prints
    // as 0640.
    std::snprintf(text, sizeof text, "%04o", mode & 07777U);
    return text;
}
#endif

}  // namespace

FileBytes::FileBytes(FileBytes&& other) noexcept
    : accessKnown(other.accessKnown),
      ownerId(other.ownerId),
      mode(other.mode),
      m_text(std::move(other.m_text)) {
    // Clears whatever the moved-from object still holds, so neither end keeps readable bytes.
    other.Wipe();
}

FileBytes& FileBytes::operator=(FileBytes&& other) noexcept {
    if (this != &other) {
        // The old text is wiped before being replaced, so its bytes are never released unwiped.
        Wipe();
        accessKnown = other.accessKnown;
        ownerId = other.ownerId;
        mode = other.mode;
        m_text = std::move(other.m_text);
        other.Wipe();
    }
    return *this;
}

FileBytes::~FileBytes() {
    Wipe();
}

void FileBytes::Wipe() {
    seal::Wipe(m_text.data(), m_text.size());
    m_text.clear();
}

std::variant<FileBytes, std::string> ReadKeyBearingFile(const std::string& path) {
    // Cleared so that an fopen failure that sets no errno reports ENOENT's text rather than a
    // stale code.
    errno = 0;
    const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return std::string(std::strerror(errno != 0 ? errno : ENOENT));
    }
    // Must come before any read: with no stdio buffer, the bytes land only in the string.
    std::setvbuf(file.get(), nullptr, _IONBF, 0);
    FileBytes bytes;
#ifndef _WIN32
    struct stat status {};
    if (fstat(fileno(file.get()), &status) != 0) {
        return std::string(std::strerror(errno));
    }
    bytes.accessKnown = true;
    bytes.ownerId = status.st_uid;
    bytes.mode = status.st_mode;
    // One allocation for a regular file: a string that grows leaves copies behind.
    if (S_ISREG(status.st_mode) && status.st_size > 0) {
        // The extra byte leaves room for the read that finds end of file: a 100-byte file fills
        // 100 of at least 101, and the next read returns 0 without regrowth.
        bytes.Text().reserve(static_cast<std::size_t>(status.st_size) + 1);
    }
#endif
    std::string& text = bytes.Text();
    for (;;) {
        if (text.size() == text.capacity()) {
            // Growing moves the text: the old storage is wiped by hand.
            std::string larger;
            // Doubling plus a step: a capacity of 4096 grows to 12288.
            larger.reserve(text.capacity() * 2 + kReadStep);
            larger.assign(text);
            seal::Wipe(text.data(), text.size());
            text.swap(larger);
        }
        const std::size_t had = text.size();
        text.resize(text.capacity());  // within the storage: nothing moves
        const std::size_t got = std::fread(text.data() + had, 1, text.size() - had, file.get());
        text.resize(had + got);
        // A zero count ends the loop on both end of file and error; ferror below tells them apart.
        if (got == 0) {
            break;
        }
        if (text.size() > kLargestFile) {
            return std::string("it is larger than 16 MiB, which no config or key file is");
        }
    }
    if (std::ferror(file.get()) != 0) {
        return std::string(std::strerror(errno != 0 ? errno : EIO));
    }
    return bytes;
}

std::optional<std::string> FindLooseAccess(const FileBytes& file, const std::string& path) {
#ifdef _WIN32
    (void)file;
    (void)path;
    return std::nullopt;
#else
    if (!file.accessKnown) {
        return std::nullopt;
    }
    // Root or the effective user may own it; any other owner is refused before the mode is looked
    // at.
    if (file.ownerId != 0 && file.ownerId != geteuid()) {
        return "it belongs to user " + std::to_string(file.ownerId) +
               ", who could swap the link key; a file that holds the key must belong to the "
               "relay's user or root (chown it)";
    }
    const std::string mode = ModeText(file.mode);
    // Write is checked before read, so mode 0666 gets the write message.
    if ((file.mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "others can write it (mode " + mode + ") and so swap the link key; chmod 600 '" +
               path + "'";
    }
    if ((file.mode & (S_IRGRP | S_IROTH)) != 0) {
        return "others can read it (mode " + mode + ") and so the link key; chmod 600 '" + path +
               "', or give the key a file of its own that only the relay reads (--key-file, or "
               "LoadCredential= under systemd)";
    }
    return std::nullopt;
#endif
}
