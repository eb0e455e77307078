#pragma once
// The listening side of a bus socket.
#include <string>

namespace tokensim {

// A Unix socket of `type` (SOCK_STREAM or SOCK_SEQPACKET) bound at `path`
// and listening, close-on-exec: its descriptor, or -1 with errno set
// (ENAMETOOLONG when the path does not fit a socket address). A socket file
// at `path` that nobody listens on (connections are refused: its process
// died) is replaced; one that somebody listens on gives EADDRINUSE.
int listen_on_unix_socket(const std::string& path, int type);

}  // namespace tokensim
