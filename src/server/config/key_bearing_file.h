// Reading a file that may hold the link key (a key file, or a config file with
// LinkKey=): its bytes are wiped when they go, the system's reason is given
// when it cannot be read, and on POSIX who may read or change it is judged
// from the open file itself, so a swap between the check and the read is not
// missed.
#pragma once

#include <optional>
#include <string>
#include <variant>

// The file's bytes, wiped from memory when the object goes; move-only.
class FileBytes {
  public:
    FileBytes() = default;
    FileBytes(FileBytes&& other) noexcept;
    FileBytes& operator=(FileBytes&& other) noexcept;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;
    ~FileBytes();

    std::string& Text() { return m_text; }
    const std::string& Text() const { return m_text; }

    // Who owns the file and its permission bits, where the system has them.
    bool accessKnown = false;
    unsigned ownerId = 0;
    unsigned mode = 0;

  private:
    void Wipe();
    std::string m_text;
};

// The whole file, or the reason why not: the system's (strerror's text), or
// a size beyond 16 MiB (a device that never ends).
std::variant<FileBytes, std::string> ReadKeyBearingFile(const std::string& path);

// Why a file that holds the link key may not be taken, to follow "PATH: ", or
// nothing. Refused: a file whose owner is neither the relay's user nor root,
// or that its group or others can write (either could swap the key) or read.
// The reason ends in how to mend it. Nothing on Windows, where the file's
// access list decides and no mode bits tell it.
std::optional<std::string> FindLooseAccess(const FileBytes& file, const std::string& path);
