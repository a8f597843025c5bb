/*
 * Keeps the process-wide configuration trees, chooses the one to work with and writes it back to
 * disk. load_cached_config reads the main file into config_root and moves config_in_use to the
 * cached tree only after every check on it has passed. save_cached_config later serializes
 * whatever config_in_use points to, through a temporary file that is renamed over the old one.
 * Reading tries INFO first and JSON second.
 */
#include "builder/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "utility/logger.h"

namespace zq::vornik::lumora::ovelan {

static utility::logger::Group log_group("ovelan");

namespace ptree = boost::property_tree;

ptree::ptree config_root;
ptree::ptree cached_config_tree;
// Starts at the main tree, so each early return or caught error in load_cached_config leaves the
// main configuration in use.
ptree::ptree* config_in_use = &config_root;
ptree::ptree default_thread_params_tree;
// save_cached_config must not lock this itself: its callers already hold it through
// ModuleConfigLock, and std::mutex is not recursive.
std::mutex config_mutex;

namespace {

[[noreturn]] void throw_file_error(const std::string& path, const char* what, int error) {
  throw std::runtime_error(path + ": " + what + ": " + std::strerror(error));
}

// The cached configuration may hold credentials (database DSNs, key-server
// tokens), so it is readable by the owner only, or stricter where the
// operator made the old file so. The data reaches the disk before the rename
// makes it the file in use, so a crash never leaves a truncated file behind.
void write_private_file(const std::string& path, const std::string& text, mode_t mode) {
  // The mode given to open counts only for a newly created file and is reduced by the umask.
  // fchmod then sets it exactly, before the first byte is written.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) throw_file_error(path, "cannot open file for writing", errno);
  auto fail = [&](const char* what) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    throw_file_error(path, what, error);
  };
  // A temporary file left by an earlier failed save keeps its old mode.
  if (::fchmod(fd, mode) != 0) fail("cannot set file mode");
  const char* data = text.data();
  size_t left = text.size();
  // write may take fewer bytes than offered, so the loop goes on from where it stopped; a signal
  // before any byte was written just repeats the call.
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write error");
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  if (::fsync(fd) != 0) fail("fsync");
  // A delayed write error can surface here. fail is not used, as it would close the descriptor a
  // second time.
  if (::close(fd) != 0) throw_file_error(path, "write error", errno);
}

mode_t cached_file_mode(const std::string& path) {
  // The old mode can only remove bits: 0644 gives 0600, 0400 stays 0400, and without an old file
  // the result is 0600.
  mode_t mode = S_IRUSR | S_IWUSR;
  struct stat old;
  if (::stat(path.c_str(), &old) == 0) mode &= old.st_mode;
  return mode;
}

}  // namespace

void read_config_file(std::istream& in, ptree::ptree& tree) {
  // Read once so the JSON attempt sees the same bytes on unseekable input.
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // A JSON object fails as INFO at its opening brace, since no key precedes it. read_info replaces
  // the tree only on success, so nothing is left over for the second attempt.
  try {
    std::istringstream info(text);
    ptree::read_info(info, tree);
    return;
  } catch (const ptree::ptree_error& error) {
    ULOG_WARNING(log_group) << "Error parsing info configuration: " << error.what();
  }
  std::istringstream json(text);
  ptree::read_json(json, tree);
}

void read_config_file(const char* path, ptree::ptree& tree) {
  try {
    ptree::read_info(path, tree);
    return;
  } catch (const ptree::ptree_error& error) {
    ULOG_WARNING(log_group) << "Error parsing info configuration: " << error.what();
  }
  // A missing file also ends here: the INFO attempt logs that it cannot open it, and this call
  // throws.
  ptree::read_json(path, tree);
}

void load_cached_config(std::span<char* const> args) {
  if (args.empty()) throw std::invalid_argument("no configuration file given");
  read_config_file(args.front(), config_root);
  const boost::optional<std::string> path = config_root.get_optional<std::string>("cached_config");
  if (!path) return;
  try {
    read_config_file(path->c_str(), cached_config_tree);
    if (!cached_config_tree.get_child_optional("stream")) {
      ULOG_WARNING(log_group) << "No \"stream\" section in cached configuration " << *path;
      return;
    }
    // A version that is absent or not a number, such as "two", reads as none, and the comparison
    // is skipped. Main 3 with cached 2 keeps the main tree; 3 with 3 takes the cached one.
    const auto main_version = config_root.get_optional<int>("version");
    const auto cached_version = cached_config_tree.get_optional<int>("version");
    // A higher main version is how an operator drops run-time changes.
    if (main_version && cached_version && *cached_version < *main_version) return;
    config_in_use = &cached_config_tree;
    ULOG_WARNING(log_group) << "Reading cached configuration " << *path;
  } catch (const std::exception& error) {
    ULOG_WARNING(log_group) << error.what();
  }
}

void save_cached_config() noexcept {
  // Declared outside the try block so that the handlers can name the file.
  std::string path;
  try {
    // The path comes from the tree in use, so a cached configuration can be saved again only if it
    // carries this key itself; a saved copy of the main tree does.
    const boost::optional<std::string> configured = config_in_use->get_optional<std::string>("cached_config");
    if (!configured) return;
    path = *configured;
    // Same directory as the target, so the rename stays within one file system and replaces the
    // file in one step.
    const std::string tmp = path + ".tmp";
    std::ostringstream text;
    ptree::write_info(text, *config_in_use, ptree::info_writer_make_settings(' ', 4));
    write_private_file(tmp, text.str(), cached_file_mode(path));
    if (!std::filesystem::exists(tmp)) {
      ULOG_WARNING(log_group) << "Writing file " << path << " (" << tmp << " does not exist)";
      return;
    }
    std::error_code error;
    // On failure the old file stays in place, and so does the temporary one.
    std::filesystem::rename(tmp, path, error);
    if (error) {
      ULOG_WARNING(log_group) << "Writing file " << path << ": " << error.message();
    }
  } catch (const std::exception& error) {
    ULOG_WARNING(log_group) << "Error writing " << path << ": " << error.what();
  } catch (...) {
    ULOG_WARNING(log_group) << "Error writing " << path;
  }
}

void set_default_thread_params(const ptree::ptree& params) { default_thread_params_tree = params; }

}  // namespace zq::vornik::lumora::ovelan
