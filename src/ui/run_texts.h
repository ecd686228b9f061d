// The texts the window shows for a run, worded by DisplayReports.
#pragma once

#include <string>

#include "relay/start_checks.h"

inline constexpr char kListeningStoppedText[] = "listening stopped!";
inline constexpr char kListenFailedText[] =
    "Listen failed, Maybe the local port you specified is taken, please try another port!";
inline constexpr char kCreateSocketFailedText[] = "Create socket failed!";
inline constexpr char kCreateThreadFailedText[] = "Create thread failed!";
// Only the window can have a malformed key at Start: the headless relay
// refuses one when it reads its settings.
inline constexpr char kBadLinkKeyText[] =
    "The link key in Setting.ini is not valid. Make one with vorlane-relay --generate-key.";
// A key says the link is meant to be sealed, and only a mode seals it.
inline constexpr char kKeyWithoutModeText[] =
    "Setting.ini holds a link key (LinkKey), but neither Encrypt box is ticked, so the link "
    "would carry plain bytes. Tick \"Encrypt Client Packet\" on the end near the client "
    "programs, or \"Encrypt Server Packet\" on the end near the server.";
// Shown in the status bar's second pane while a run seals its link.
inline constexpr char kSealedLinkText[] = "Sealed link";

// "Listening on port 1987..."
std::string ListeningStatusText(int port);
// "accept error，errorid=N" (the comma is full-width).
std::string AcceptErrorText(int error);
// Why Start was refused ("Please input target IP or domain first!"); the
// seal library's own words when it cannot be used.
std::string StartRefusalText(const StartRefused& refused);
