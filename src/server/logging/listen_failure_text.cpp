#include "server/logging/listen_failure_text.h"

#include <cerrno>

namespace {

bool Is(std::error_code error, [[maybe_unused]] int posix, [[maybe_unused]] int windows) {
#ifdef _WIN32
    return error.value() == windows;
#else
    return error.value() == posix;
#endif
}

}  // namespace

std::string ListenFailureHint(ListenStep step, std::error_code error, int port) {
    if (step != ListenStep::Bind || !error) {
        return {};
    }
    const std::string portText = "port " + std::to_string(port);
    if (Is(error, EADDRINUSE, 10048 /* WSAEADDRINUSE */)) {
        return "another program listens on " + portText +
               " (ss -ltnp shows which): stop it or choose another port";
    }
    if (Is(error, EACCES, 10013 /* WSAEACCES */)) {
        return portText +
               " may not be bound by this user: a port below 1024 needs root or "
               "CAP_NET_BIND_SERVICE (the systemd unit grants it), or choose one above 1023";
    }
    if (Is(error, EADDRNOTAVAIL, 10049 /* WSAEADDRNOTAVAIL */)) {
        return "the bind address is not one of this host's (--bind, BindAddr)";
    }
    return {};
}
