#include "server/logging/log_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

std::variant<LogFileHandle, std::string> OpenLogFile(const std::string& path) {
    LogFileHandle file(std::fopen(path.c_str(), "a"));
    if (!file) {
        return std::string(std::strerror(errno));
    }
    return file;
}

std::string LogBesideConfig(const std::string& configPath) {
    std::filesystem::path log(configPath);
    log.replace_extension(".log");
    if (log == std::filesystem::path(configPath)) {
        return configPath + ".log";
    }
    return log.string();
}
