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

std::string ListenFailureText(ListenStep step, std::error_code error, int port) {
    std::string hint = ListenFailureHint(step, error, port);
    if (!hint.empty()) {
        return hint;
    }
    if (step == ListenStep::Thread) {
        return "Create thread failed!";
    }
    return "Listen failed, Maybe the local port you specified is taken, please try another port!";
}

std::string RefusedStartText(const StartRefused& refused) {
    switch (refused.reason) {
        case StartRefusal::NoTarget:
            return "Please input target IP or domain first!";
        case StartRefusal::BadTargetPort:
            return "Please input a target port from 1 to 65535!";
        case StartRefusal::BadLocalPort:
            return "Please input a local port from 0 to 65535!";
        // The relay refuses both when it reads its settings; here for a
        // request that did not come through them.
        case StartRefusal::BadLinkKey:
            return "the link key is not valid: make one with vorlane-relay --generate-key";
        case StartRefusal::KeyWithoutMode:
            return "a link key needs client or server mode (EncodeClient=1, EncodeServer=1 or "
                   "--encode); without one the link would be plain";
        case StartRefusal::NoSealLibrary:
            return refused.detail;
    }
    return refused.detail;
}
