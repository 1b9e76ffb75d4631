// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/descriptor.h"
#include "platform/error.h"

namespace quilmare {

// A new Unix-domain stream socket, close-on-exec.
Result<Descriptor> createStreamSocket();

// The path by which this process's children reach a socket: the path it was
// bound at, or, when that is longer than a socket address holds, a short one
// through `directory`, this process's descriptor of the socket's directory,
// which must stay open while the socket is to be reached.
struct ReachablePath {
  std::string path;
  Descriptor directory;
};

// Binds `fd` at exactly `path`, the socket file made with mode 0600, and
// gives the path by which this process's children reach it. Changes the
// process's file-creation mask for the moment of the bind, so call it while
// no other thread exists.
Result<ReachablePath> bindSocket(int fd, const std::string& path);

Status listenSocket(int fd, int backlog);

// The next connection on the listening socket `fd`, close-on-exec. Passing
// failures (an interrupted call, an aborted connection, no descriptors or
// memory for a moment) are retried, the latter after a short pause; an error
// is a failure that ends accepting, "accept: stopped" (system code EINVAL)
// once `stopAccepting` has been called.
Result<Descriptor> acceptConnection(int fd);

// The user of the process at the other end of the connection `fd`.
Result<unsigned> peerUserId(int fd);

// Ends accepting on the listening socket `fd`: a thread waiting in
// `acceptConnection` on it, or coming to it later, gets an error. The
// descriptor stays open for its owner to close.
void stopAccepting(int fd);

// Whether a process accepts connections on the socket at `path` (which fits a
// socket address): false only when the connection is refused, as at a socket
// that nobody listens on any more; an error for anything else.
Result<bool> isListenedOn(const std::string& path);

// Up to `limit` bytes of the connection `fd`: less only when the peer ended
// its side of the stream first. An error when the read fails or `deadline`
// passes first.
Result<std::string> readUpTo(int fd, std::size_t limit, std::chrono::steady_clock::time_point deadline);

// Reads and drops what the peer of the connection `fd` still sends, until it
// ends its side of the stream (success) or `deadline` passes or the read fails
// (an error), so that closing `fd` then does not reset the connection.
Status discardUntilEnd(int fd, std::chrono::steady_clock::time_point deadline);

// Writes what of `bytes` the connection `fd` takes now, never waiting for
// room nor raising SIGPIPE; an error when it takes none of them or the write
// fails. Gives how many bytes it took.
Result<std::size_t> sendWithoutWaiting(int fd, std::string_view bytes);

// Writes all of `bytes` to the connection `fd`, waiting for room until
// `deadline`, never raising SIGPIPE; an error when the write fails or the
// deadline passes first. A new connection's buffer takes a few kilobytes in
// one write: an answer of that size is then written whole or not at all.
Status sendWhole(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline);

// How many of the bytes written to the connection `fd` its peer has not
// read yet, as the kernel holds them (SIOCOUTQ): not only those it could not
// yet take, but also those it took and the peer has not consumed.
Result<std::size_t> unreadBytes(int fd);

}  // namespace quilmare
