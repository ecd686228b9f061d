/*
 * Builds the run's texts from a port, an error number or a refusal reason; the fixed texts come
 * from the header's constants, and a seal library refusal passes its own detail through unchanged.
 */
#include "ui/run_texts.h"

std::string ListeningStatusText(int port) {
    return "Listening on port " + std::to_string(port) + "...";
}

std::string AcceptErrorText(int error) {
    return "accept error\xEF\xBC\x8C"
           "errorid=" +
           std::to_string(error);
}

std::string StartRefusalText(const StartRefused& refused) {
    switch (refused.reason) {
        case StartRefusal::NoTarget:
            return "Please input target IP or domain first!";
        case StartRefusal::BadTargetPort:
            return "Please input a target port from 1 to 65535!";
        case StartRefusal::BadLocalPort:
            return "Please input a local port from 0 to 65535!";
        case StartRefusal::BadLinkKey:
            return kBadLinkKeyText;
        case StartRefusal::KeyWithoutMode:
            return kKeyWithoutModeText;
        case StartRefusal::NoSealLibrary:
            return refused.detail;
    }
    // Reached only by a reason value outside the cases above; it falls back to the detail, as
    // NoSealLibrary does.
    return refused.detail;
}
