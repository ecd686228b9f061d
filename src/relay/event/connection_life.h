// What every part of an event connection (reaching its target, its pumps, a
// parked spare link) needs of the connection that owns it, on its worker
// thread. A part's pending operations hold the connection alive; a handler
// that runs after the connection closed does nothing; only the connection
// closes its sockets.
#pragma once

#include <memory>
#include <system_error>

#include "relay/relay_events.h"

class ConnectionLife {
  public:
    // Held by each pending operation of a part: the part lives inside the
    // connection, which must outlive them.
    virtual std::shared_ptr<void> KeepAlive() = 0;
    virtual bool Closed() const = 0;
    // Ends the connection; the first reason counts.
    virtual void End(CloseReason reason, std::error_code error) = 0;

  protected:
    ~ConnectionLife() = default;
};
