// The window's wording of a run: each failed Start is one message box, and a
// run that failed after it was shown as listening turns the commands back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recording_display.h"
#include "ui/run_texts.h"

namespace testing_support {
namespace {

// A failure with only its step set; the other fields keep their defaults, so its message comes
// from the step alone.
StartFailure FailedAt(ListenStep step) {
    StartFailure failure;
    failure.step = step;
    return failure;
}

// Refused before anything opened; the seal's library gives its own words.
StartFailure Refused(StartRefusal reason) {
    // The step is Socket here, yet the cases below expect the refusal's message and not the socket
    // text, so a refusal outranks the step; the library's words appear only for NoSealLibrary.
    return {StartRefused{reason, "libgcrypt is too old"}, ListenStep::Socket, {}};
}

// Each row gets a fresh display and one StartFailed: exactly one message box, and neither a run
// state nor a status text, since nothing had been shown as listening.
TEST(DisplayReportsTest, EachFailedStartIsOneMessage) {
    struct Case {
        const char* name;
        StartFailure failure;
        std::string message;
    };
    const Case cases[] = {
        {"no target", Refused(StartRefusal::NoTarget), "Please input target IP or domain first!"},
        {"target port", Refused(StartRefusal::BadTargetPort),
         "Please input a target port from 1 to 65535!"},
        {"local port", Refused(StartRefusal::BadLocalPort),
         "Please input a local port from 0 to 65535!"},
        {"bad key", Refused(StartRefusal::BadLinkKey), kBadLinkKeyText},
        {"key without mode", Refused(StartRefusal::KeyWithoutMode), kKeyWithoutModeText},
        {"no seal library", Refused(StartRefusal::NoSealLibrary), "libgcrypt is too old"},
        {"socket", FailedAt(ListenStep::Socket), kCreateSocketFailedText},
        {"bind", FailedAt(ListenStep::Bind), kListenFailedText},
        {"listen", FailedAt(ListenStep::Listen), kListenFailedText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingDisplay display;
        display.Reports().StartFailed(c.failure);
        EXPECT_EQ(display.Messages(), std::vector<std::string>{c.message});
        EXPECT_TRUE(display.RunStates().empty());
        EXPECT_TRUE(display.StatusTexts().empty());
    }
}

// Listening is shown first, then the thread step fails: the status line keeps its text, Idle is
// appended after Listening, and one message says why.
TEST(DisplayReportsTest, ThreadThatCouldNotBeginTurnsTheCommandsBack) {
    RecordingDisplay display;
    ListenStarted started;
    started.bound.port = 1987;
    display.Reports().Listening(started);
    display.Reports().RunStateChanged(RunState::Listening);
    display.Reports().StartFailed(FailedAt(ListenStep::Thread));
    EXPECT_EQ(display.StatusTexts(), std::vector<std::string>{"Listening on port 1987..."});
    EXPECT_EQ(display.RunStates(), (std::vector<RunState>{RunState::Listening, RunState::Idle}));
    EXPECT_EQ(display.Messages(), std::vector<std::string>{kCreateThreadFailedText});
}

// LastCount follows every report, including a drop from 4 back to 2.
TEST(DisplayReportsTest, CountIsShownAsReported) {
    RecordingDisplay display;
    for (const int count : {2, 4, 2}) {
        display.Reports().ConnectionCountChanged(count);
        EXPECT_EQ(display.LastCount(), count);
    }
}

}  // namespace
}  // namespace testing_support
