#pragma once
// SIGPIPE, a process-wide decision every program of ours that writes to sockets makes at the start
// of its main: the API server sends kept files with sendfile, which has no MSG_NOSIGNAL, so a
// phone or browser that leaves in the middle of an answer would otherwise end the process.

#include <csignal>

namespace platform {

// Ignores SIGPIPE (no handler: the signal is dropped), so that a write to a peer that has gone
// fails with EPIPE for its sender, as sendmsg with MSG_NOSIGNAL does. Programs the process starts
// inherit it, as they would from any server.
inline void ignoreBrokenPipes() { std::signal(SIGPIPE, SIG_IGN); }

}  // namespace platform
