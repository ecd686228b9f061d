// Vorlane.exe copied alone into an empty folder, as people copy it: without
// a link key it needs nothing beside it; with one, Start names the two DLLs
// a sealed link needs and where they belong, and listens once they are there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui_session.h"
#include "listening_launch.h"
#include "loopback.h"

namespace vorlane::gui {
namespace {

// Any 32 bytes: the window reads the key without the library.
const char kKey[] = "dGVzdC1rZXktdGVzdC1rZXktdGVzdC1rZXktdGVzdC0=";
const char kSealedPane[] = "Sealed link";
const char kKeyWithoutMode[] =
    "Setting.ini holds a link key (LinkKey), but neither Encrypt box is ticked, so the link "
    "would carry plain bytes. Tick \"Encrypt Client Packet\" on the end near the client "
    "programs, or \"Encrypt Server Packet\" on the end near the server.";

bool Idle(HWND window) {
    return ToolbarButtonEnabled(window, ID_START) && !ToolbarButtonEnabled(window, ID_STOP);
}

std::string SecondPane(Session& session) {
    return StatusPaneText(session.Process().Handle(), session.Window(), 1);
}

std::string WaitForSecondPane(Session& session, const std::string& expected) {
    std::string seen;
    WaitUntil([&] { return (seen = SecondPane(session)) == expected; });
    return seen;
}

// Presses Start and returns the text of the box it opens (empty: none came).
std::string StartRefusedWith(Session& session) {
    PostCommand(session.Window(), ID_START);
    HWND box = session.Process().WaitForMessageBox();
    if (box == nullptr) {
        return {};
    }
    std::string text = MessageBoxText(box);
    DismissMessageBox(box);
    return text;
}

TEST(AloneInItsFolder, WithoutAKeyStartsAndRelays) {
    SKIP_WITHOUT_VORLANE();
    EchoTarget target;
    IniValues values;
    values.localListenPort = "0";
    values.destPort = std::to_string(target.echo.Port());
    values.autoStart = "1";
    Session session(values.File(), {}, Libraries::Left);
    ASSERT_NE(session.Window(), nullptr) << "the program did not start";
    const int port = ListeningPort(session.Window());
    ASSERT_NE(port, 0) << StatusText(session.Window());

    TestSocket client = Connect(port);
    ASSERT_TRUE(client.valid());
    EXPECT_EQ("alone", RoundTrip(client, "alone"));
    EXPECT_EQ("", SecondPane(session)) << "a plain run names no seal";
    session.ExpectNoMessageBox();
    EXPECT_TRUE(session.CloseWith(WM_CLOSE));
}

TEST(AloneInItsFolder, WithAKeyStartNamesTheMissingFilesUntilTheyAreThere) {
    SKIP_WITHOUT_VORLANE();
    EchoTarget target;
    IniValues values;
    values.otherKeys = std::string("LinkKey=") + kKey + "\r\n";
    values.localListenPort = "0";
    values.destPort = std::to_string(target.echo.Port());
    values.encodeClient = "1";
    Session session(values.File(), {}, Libraries::Left);
    ASSERT_NE(session.Window(), nullptr) << "the program did not start";
    ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(session.Window()) != FALSE; }));
    SettleAfterStart(session.Window());

    const std::string folder = session.Folder().Dir() + "\\";
    EXPECT_EQ(
        "libgcrypt-20.dll and libgpg-error-0.dll are missing. A sealed link (LinkKey) needs "
        "libgcrypt-20.dll and libgpg-error-0.dll from the same zip as Vorlane.exe, beside it "
        "in " +
            folder + ".",
        StartRefusedWith(session));
    EXPECT_TRUE(Idle(session.Window()));
    EXPECT_EQ("Ready", StatusText(session.Window()))
        << "listening without the seal it was asked for";

    // The user puts the files in place and presses Start again.
    session.Folder().CopyLibraries();
    PostCommand(session.Window(), ID_START);
    const int port = ListeningPort(session.Window());
    ASSERT_NE(port, 0) << StatusText(session.Window());
    EXPECT_EQ(kSealedPane, WaitForSecondPane(session, kSealedPane));
    PostCommand(session.Window(), ID_STOP);
    EXPECT_EQ("listening stopped!", WaitForStatusText(session.Window(), "listening stopped!"));
    EXPECT_EQ("", WaitForSecondPane(session, ""));

    // A key with neither box ticked would relay plain bytes.
    ASSERT_TRUE(WaitUntil([&] { return Idle(session.Window()); }));
    Click(session.Window(), IDC_ENCODE_CLIENT);
    ASSERT_FALSE(IsChecked(session.Window(), IDC_ENCODE_CLIENT));
    EXPECT_EQ(kKeyWithoutMode, StartRefusedWith(session));
    EXPECT_TRUE(Idle(session.Window()));
    EXPECT_FALSE(Connect(port).valid());
    session.ExpectNoMessageBox();
    EXPECT_TRUE(session.CloseWith(WM_CLOSE));
}

}  // namespace
}  // namespace vorlane::gui
