// RFC 6455 requires a server to close a connection whose client sends an unmasked frame.
// The WebSocket library (libwebsockets 4.1) accepts such frames and does not say whether a
// frame was masked, so the remote console follows the byte stream of its own connections
// as the library reads it from the socket: the executable's `recv` (FrameMaskRecv.cpp)
// hands every chunk read on a watched socket to Inspect, which parses the HTTP request
// and, after a WebSocket upgrade, the frame headers. A chunk with an unmasked frame is
// withheld and the socket reads as closed, so the library drops the connection.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace FrameMaskCheck
{

// A connection accepted on the remote-console port; nothing has been read from it yet.
// Only reads on the calling (main) thread are inspected.
void Watch(int fd);
void Forget(int fd);

// False when the chunk just read from `fd` must not reach the reader (and no later one).
bool Inspect(int fd, const void* data, ssize_t length);
// True once `fd` has been found sending an unmasked frame; later reads see the end of the stream.
bool IsRefused(int fd);

} // namespace FrameMaskCheck
