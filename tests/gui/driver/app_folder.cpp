/*
 * Builds a throwaway folder under the temp directory holding a copy of the built executable and,
 * unless told otherwise, the DLLs beside it, and gives tests the Setting.ini operations they need
 * on that copy. The constructor names the folder first, then copies the executable, then the
 * libraries, remembering each library path for the destructor. The destructor deletes the
 * executable, the libraries, the ini and finally the folder, retrying while an ended program still
 * holds its images. Creating or copying throws std::runtime_error on failure; failures during
 * cleanup are ignored.
 */
#include "app_folder.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vorlane::gui {
namespace {

constexpr char kExeName[] = "Vorlane.exe";
constexpr char kIniName[] = "Setting.ini";

std::string NewTempFolder() {
    char base[MAX_PATH] = {};
    if (GetTempPathA(MAX_PATH, base) == 0) {
        throw std::runtime_error("GetTempPath failed");
    }
    // Process id plus a counter keeps folders of parallel runs and groups apart.
    static int serial = 0;
    // Up to 100 names are tried; CreateDirectoryA fails when the name exists, so a folder left
    // behind under the same process id is skipped by the counter.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::ostringstream name;
        // For example, a base of "C:\Temp\" and process 1234 gives "C:\Temp\vorlane-gui-1234-1" on
        // the first call.
        name << base << "vorlane-gui-" << GetCurrentProcessId() << '-' << ++serial;
        if (CreateDirectoryA(name.str().c_str(), nullptr)) {
            return name.str();
        }
    }
    throw std::runtime_error("cannot create a temp folder");
}

void CopyOrThrow(const std::string& source, const std::string& target) {
    // FALSE lets the copy overwrite a file already at the target.
    if (!CopyFileA(source.c_str(), target.c_str(), FALSE)) {
        throw std::runtime_error("cannot copy " + source + " (error " +
                                 std::to_string(GetLastError()) + ")");
    }
}

// The program may have just ended; its images can stay locked for a moment.
void DeleteWhenUnlocked(const std::string& path) {
    // At most 20 tries 50 ms apart, about a second, then it gives up without an error.
    for (int attempt = 0; attempt < 20 && !DeleteFileA(path.c_str()); ++attempt) {
        Sleep(50);
    }
}

}  // namespace

std::string ToWindowsPath(const std::string& path) {
    // Relative paths and paths that already carry a drive letter pass through; only an absolute
    // Unix path is mapped, e.g. "/home/x/Vorlane.exe" becomes "Z:\home\x\Vorlane.exe".
    if (path.empty() || path[0] != '/') {
        return path;
    }
    std::string windows = "Z:" + path;
    for (char& c : windows) {
        if (c == '/') {
            c = '\\';
        }
    }
    return windows;
}

AppFolder::AppFolder(const std::string& builtExe, Libraries libraries) : dir_(NewTempFolder()) {
    const std::string source = ToWindowsPath(builtExe);
    // Keeps everything up to and including the last backslash; with no backslash, npos + 1 wraps
    // to 0 and sourceDir_ is empty.
    sourceDir_ = source.substr(0, source.find_last_of('\\') + 1);
    CopyOrThrow(source, ExePath());
    if (libraries == Libraries::Beside) {
        CopyLibraries();
    }
}

void AppFolder::CopyLibraries() {
    // The DLLs the program loads lie beside it in the build tree, as in the zip.
    std::vector<std::string> names;
    WIN32_FIND_DATAA found = {};
    // Only files matching *.dll directly in sourceDir_ are found; when there are none, nothing is
    // copied and no error is raised.
    HANDLE search = FindFirstFileA((sourceDir_ + "*.dll").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            names.emplace_back(found.cFileName);
        } while (FindNextFileA(search, &found));
        FindClose(search);
    }
    for (const std::string& name : names) {
        // The path is recorded before copying, so if a later call fails midway the destructor
        // still tries to delete it.
        libraries_.push_back(dir_ + '\\' + name);
        CopyOrThrow(sourceDir_ + name, libraries_.back());
    }
}

AppFolder::~AppFolder() {
    DeleteWhenUnlocked(ExePath());
    for (const std::string& library : libraries_) {
        DeleteWhenUnlocked(library);
    }
    // RemoveDirectoryA only succeeds on an empty folder, so the ini, or a folder in its place,
    // must be gone first.
    RemoveIni();
    RemoveDirectoryA(dir_.c_str());
}

std::string AppFolder::ExePath() const {
    return dir_ + '\\' + kExeName;
}

std::string AppFolder::IniPath() const {
    return dir_ + '\\' + kIniName;
}

void AppFolder::WriteIni(const std::string& bytes) const {
    // Binary mode writes the bytes with no line-ending translation, and trunc drops whatever the
    // file held before.
    std::ofstream out(IniPath(), std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        throw std::runtime_error("cannot write " + IniPath());
    }
}

std::optional<std::string> AppFolder::ReadIni() const {
    std::ifstream in(IniPath(), std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void AppFolder::RemoveIni() const {
    // Clearing the read-only attribute lets DeleteFileA remove a file MakeIniReadOnly left; if the
    // delete still fails, the name may be a folder from PutFolderInPlaceOfIni.
    SetFileAttributesA(IniPath().c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!DeleteFileA(IniPath().c_str())) {
        RemoveDirectoryA(IniPath().c_str());
    }
}

bool AppFolder::MakeIniReadOnly() const {
    if (!SetFileAttributesA(IniPath().c_str(), FILE_ATTRIBUTE_READONLY)) {
        return false;
    }
    // Probes by opening for writing: if the open fails, writes now fail for this user and the
    // answer is true; if it opens, as with full rights under Wine, the handle is closed and the
    // answer is false.
    HANDLE file = CreateFileA(IniPath().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return true;
    }
    CloseHandle(file);
    return false;
}

void AppFolder::PutFolderInPlaceOfIni() const {
    RemoveIni();
    // CreateDirectoryA fails when the name is taken, which is why the file is removed first.
    if (!CreateDirectoryA(IniPath().c_str(), nullptr)) {
        throw std::runtime_error("cannot create the folder " + IniPath());
    }
}

}  // namespace vorlane::gui
