#pragma once

#include <atomic>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "utility/link2.h"

namespace utility::logger {

enum Level : int {
  ERROR = 0,
  WARNING = 1,
  INFO = 2,
  NOTICE = 3,
  VERBOSE = 4,
  DEBUG = 5,
};

// One named log channel, normally a file-local static of each unit:
//   static utility::logger::Group log_group("name");
// Every group of one name shares one level cell, so a level set by name
// reaches all of them. The name text must live as long as the process.
class Group {
 public:
  explicit Group(const char* name);
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  bool enabled(int record_level) const { return level->load(std::memory_order_relaxed) >= record_level; }
  int current_level() const { return level->load(std::memory_order_relaxed); }

  std::atomic<int32_t>* level;
  const char* name;
  size_t name_length;
};

// A name written into a record as " name=", so that the value streamed next
// forms a key=value field.
struct Key {
  explicit Key(const char* name) : name(name) {}
  const char* name;
};

std::ostream& operator<<(std::ostream& out, const Key& key);

// One record under construction: the constructor writes the prefix (time,
// process id, group, level, the thread's scopes), the destructor ends the
// line and hands it to syslog and the log writer.
class Record {
 public:
  Record(const Group& group, int level);
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  ~Record();

  std::ostream& stream() { return text_; }

 private:
  std::ostringstream text_;
  const Group& group_;
  int level_;
};

// Context printed into every record of the creating thread while the scope
// lives, oldest scope first. A scope must die on the thread that made it.
class Scope : public utility::utils::Link2<Scope> {
 public:
  Scope();
  ~Scope() override = default;
  virtual void print(std::ostream& out) const = 0;
};

// The name printed for a level; empty outside 0 to 5.
const char* level_name(int level);

void set_level(const char* name, int level);
void set_default_level(int level);
int get_level(const char* name);
int get_default_level();
std::vector<std::pair<std::string, int>> list_levels();

void set_readable_time(bool on);
void set_timezone(bool on);
void enable_time();
void disable_time();

// Records of `level` or lower (and never DEBUG) also go to syslog. openlog
// keeps `ident`: it must stay valid for the rest of the process.
void enable_syslog(const char* ident, int level);

// Sets the log file; the writer thread opens it (again). A null path is
// ignored.
void reopen(const char* path);

// Waits until every record queued so far has been written out. Call it
// before ending the process with _exit so the last diagnosis is not lost.
void flush();

}  // namespace utility::logger

// A disabled record costs one comparison and forms no text. The loop runs
// at most once; unlike an if/else it stays one statement that an unbraced
// if of the caller can hold without an ambiguous else.
#define ULOG(group, record_level) \
  for (bool ulog_enabled_ = (group).enabled(record_level); ulog_enabled_; ulog_enabled_ = false) \
    ::utility::logger::Record((group), (record_level)).stream()

#define ULOG_ERROR(group) ULOG(group, ::utility::logger::ERROR)
#define ULOG_WARNING(group) ULOG(group, ::utility::logger::WARNING)
#define ULOG_INFO(group) ULOG(group, ::utility::logger::INFO)
#define ULOG_NOTICE(group) ULOG(group, ::utility::logger::NOTICE)
#define ULOG_VERBOSE(group) ULOG(group, ::utility::logger::VERBOSE)
#define ULOG_DEBUG(group) ULOG(group, ::utility::logger::DEBUG)
