/*
 * Turns an error code into the system's message text and strips trailing full stops, spaces and
 * line breaks, so "Access is denied.\r\n" becomes "Access is denied".
 */
#include "platform/error_text.h"

#include "platform/wide_text.h"

namespace {

// Asio's category on Windows says "asio.system error" for every code.
std::string SystemMessage(std::error_code error) {
#ifdef _WIN32
    return SystemErrorText(static_cast<unsigned long>(error.value()));
#else
    return error.message();
#endif
}

}  // namespace

std::string ErrorText(std::error_code error) {
    std::string text = SystemMessage(error);
    while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n' ||
                             text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}
