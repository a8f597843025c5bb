#pragma once

#include <string>

namespace zq::vornik::lumora {

// Removes the socket file at `path` when no process listens on it any more
// (left behind by a process that crashed), so that binding the path again
// succeeds. A live socket, and any file that is not a socket, stay: binding
// then fails as it should. Returns whether a file was removed.
bool remove_stale_unix_socket(const std::string& path);

}  // namespace zq::vornik::lumora
