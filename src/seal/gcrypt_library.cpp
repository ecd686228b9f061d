#include "seal/gcrypt_library.h"

#ifndef _WIN32

namespace seal {

std::optional<std::string> LoadGcryptLibrary() {
    return std::nullopt;  // linked in
}

}  // namespace seal

#else

#include <windows.h>

#include <vector>

#include "platform/wide_text.h"

namespace seal {
namespace {

// The newest entry point the seal calls (it came with 1.9): a library that
// lacks it is too old, and every other call it makes is older still.
constexpr char kNewestEntryPoint[] = "gcry_ecc_mul_point";
constexpr int kProcessorBits = sizeof(void*) * 8;

std::wstring Wide(const char* ascii) {
    return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii));
}

// The running program's full path; long paths included.
std::wstring ProgramPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (int attempt = 0; attempt < 8; ++attempt) {
        const DWORD length =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            return std::wstring(buffer.data(), length);
        }
        buffer.resize(buffer.size() * 4);
    }
    return {};
}

class Folder {
  public:
    Folder() {
        const std::wstring program = ProgramPath();
        const std::size_t slash = program.find_last_of(L"\\/");
        m_path = program.substr(0, slash + 1);
        m_program = Utf8FromWide(program.substr(slash + 1));
    }

    std::wstring PathOf(const char* file) const { return m_path + Wide(file); }
    std::string ShownPathOf(const char* file) const { return Utf8FromWide(m_path) + file; }

    // What every message ends with: where the two files belong.
    std::string Remedy() const {
        return "A sealed link (LinkKey) needs " + std::string(kGcryptDllName) + " and " +
               kGpgErrorDllName + " from the same zip as " + m_program + ", beside it in " +
               Utf8FromWide(m_path);
    }

  private:
    std::wstring m_path;  // ends with a backslash
    std::string m_program;
};

// Loads one DLL from the program's folder; its own imports are looked for
// there first too.
std::optional<std::string> LoadBeside(const Folder& folder, const char* file, HMODULE& module) {
    module = LoadLibraryExW(folder.PathOf(file).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module != nullptr) {
        return std::nullopt;
    }
    const DWORD error = GetLastError();
    std::string problem;
    if (error == ERROR_MOD_NOT_FOUND || error == ERROR_FILE_NOT_FOUND ||
        error == ERROR_PATH_NOT_FOUND) {
        problem = std::string(file) + " is missing.";
    } else if (error == ERROR_BAD_EXE_FORMAT) {
        problem = folder.ShownPathOf(file) + " is not a " + std::to_string(kProcessorBits) +
                  "-bit library.";
    } else {
        problem = folder.ShownPathOf(file) + " cannot be loaded: " + SystemErrorText(error) + ".";
    }
    return problem + ' ' + folder.Remedy() + '.';
}

using CheckVersion = const char* (*)(const char*);

// Both files named when both are missing, as they are when the program was
// copied alone.
std::optional<std::string> MissingFiles(const Folder& folder) {
    std::vector<const char*> missing;
    for (const char* file : {kGcryptDllName, kGpgErrorDllName}) {
        if (GetFileAttributesW(folder.PathOf(file).c_str()) == INVALID_FILE_ATTRIBUTES) {
            missing.push_back(file);
        }
    }
    if (missing.empty()) {
        return std::nullopt;
    }
    const std::string files = missing.size() == 1
                                  ? std::string(missing[0]) + " is"
                                  : std::string(missing[0]) + " and " + missing[1] + " are";
    return files + " missing. " + folder.Remedy() + '.';
}

std::optional<std::string> LoadBoth() {
    const Folder folder;
    if (auto problem = MissingFiles(folder)) {
        return problem;
    }
    HMODULE errors = nullptr;
    HMODULE gcrypt = nullptr;
    // libgpg-error first: libgcrypt imports it, and a failure then names the right file.
    if (auto problem = LoadBeside(folder, kGpgErrorDllName, errors)) {
        return problem;
    }
    if (auto problem = LoadBeside(folder, kGcryptDllName, gcrypt)) {
        FreeLibrary(errors);
        return problem;
    }
    // Through void (*)(): FARPROC names no signature of its own.
    const auto checkVersion = reinterpret_cast<CheckVersion>(
        reinterpret_cast<void (*)()>(GetProcAddress(gcrypt, "gcry_check_version")));
    std::optional<std::string> problem;
    if (checkVersion == nullptr) {
        problem = folder.ShownPathOf(kGcryptDllName) + " is not libgcrypt.";
    } else if (GetProcAddress(gcrypt, kNewestEntryPoint) == nullptr ||
               checkVersion(kMinimumGcryptVersion) == nullptr) {
        problem = folder.ShownPathOf(kGcryptDllName) + " is libgcrypt " + checkVersion(nullptr) +
                  "; " + kMinimumGcryptVersion + " or later is needed.";
    }
    if (problem) {
        FreeLibrary(gcrypt);
        FreeLibrary(errors);
        return *problem + ' ' + folder.Remedy() + '.';
    }
    return std::nullopt;  // both stay loaded: the delay-load stubs find them by name
}

}  // namespace

std::optional<std::string> LoadGcryptLibrary() {
    return LoadBoth();
}

}  // namespace seal

#endif
