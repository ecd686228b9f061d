// The log as a file (LogFile=, --log-file): lines are appended, so a restart
// or a second run adds to what is there. A Windows service has no console,
// so with no LogFile it writes beside its config file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

struct CloseLogFile {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using LogFileHandle = std::unique_ptr<std::FILE, CloseLogFile>;

// The open file, or the system's reason it could not be opened.
std::variant<LogFileHandle, std::string> OpenLogFile(const std::string& path);

// The config file's name with ".log" for its extension (relay.ini:
// relay.log), never the config file itself.
std::string LogBesideConfig(const std::string& configPath);
