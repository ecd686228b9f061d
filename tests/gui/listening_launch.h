// A shared launch that listens from the start: Setting.ini has AutoStart=1,
// LocalListenPort=0 (the port is read from the status line), and an echo
// server of this test process as the target.
#pragma once

#include <memory>
#include <string>

#include "gui_session.h"
#include "loopback.h"

namespace vorlane::gui {

// Winsock and an echo server, alive for a whole group.
struct EchoTarget {
    WinsockSession winsock;
    EchoServer echo;
};

template <class Group>
class ListeningLaunch : public SharedLaunch<Group> {
  public:
    static std::string Ini() {
        values_.localListenPort = "0";
        values_.destPort = std::to_string(target_->echo.Port());
        values_.autoStart = "1";
        return values_.File();
    }
    static void SetUpTestSuite() {
        target_ = std::make_unique<EchoTarget>();
        port_ = 0;
    }
    static void TearDownTestSuite() {
        SharedLaunch<Group>::TearDownTestSuite();
        target_.reset();
    }

  protected:
    void SetUp() override {
        SharedLaunch<Group>::SetUp();
        if (port_ == 0 && !this->HasFatalFailure() && !this->IsSkipped()) {
            port_ = ListeningPort(SharedLaunch<Group>::Window());
            ASSERT_NE(port_, 0) << StatusText(SharedLaunch<Group>::Window());
        }
    }

    static inline std::unique_ptr<EchoTarget> target_;
    static inline int port_ = 0;
    // The file the launch started with; a save without changes writes it back.
    static inline IniValues values_;
};

}  // namespace vorlane::gui
