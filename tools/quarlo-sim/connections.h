// Closing connections behind the HTTP library's back. The library offers no
// way for a handler to drop its connection without answering, which the
// "reset" and "hang" faults need, nor to end idle keep-alive connections
// when the server stops. These functions find the sockets and shut them down;
// the library then fails its next read or write and closes the socket as
// usual, so each socket is still closed exactly once, by its owner.
//
// Thread-safe; they only touch the sockets they find.
#pragma once

#include <httplib.h>

namespace quarlo_sim {

// Shuts down the connection `req` arrived on so that the client sees it
// closed (reset) without an answer. False if the socket cannot be found.
bool AbortConnection(const httplib::Request& req);

// Shuts down every accepted TCP connection of this process (listening
// sockets are left alone), so idle keep-alive workers end at once.
void ShutdownAllConnections();

}  // namespace quarlo_sim
