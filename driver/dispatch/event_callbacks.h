// The driver's event callbacks, put in place of the sockets' own when they
// register them: incoming connections and datagrams are decided before the
// socket sees them, disconnects move the connection's state, and received
// bytes are counted. Each gets the object's event slot as its context, which
// holds the socket's own callback and context.
#pragma once

#include <cstdint>

#include "driver/kernel/tdi.h"

namespace cv::drv {

// The driver's callback for an event type; nullptr for types it leaves alone.
kern::TdiEventCallback DriverEventCallback(uint32_t type);

}  // namespace cv::drv
