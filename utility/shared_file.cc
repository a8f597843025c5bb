/*
 * Opens a path or adopts a descriptor, reads the file's size once, and closes the descriptor when
 * the last counted reference goes.
 */
#include "utility/shared_file.h"

#include <unistd.h>

#include "utility/file_stat.h"

namespace utility {

SharedFile::SharedFile(const char* path) : SharedFile(details::open_for_sending(path)) {}

SharedFile::SharedFile(const std::string& path) : SharedFile(path.c_str()) {}

SharedFile::SharedFile(int fd) : fd(fd), size(0) {
  // The destructor does not run when this constructor throws, so the descriptor must be closed
  // here.
  try {
    size = static_cast<int64_t>(fstat_fd(fd).st_size);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

SharedFile::~SharedFile() { ::close(fd); }

void intrusive_ptr_add_ref(SharedFile* file) { file->references.fetch_add(1); }

void intrusive_ptr_release(SharedFile* file) {
  if (file->references.fetch_sub(1) == 1) delete file;
}

}  // namespace utility
