/*
 * Keeps the process's log levels and turns records into lines of text. Groups look up or create a
 * level cell in a table keyed by name and hold a pointer to it, so their enabled check needs no
 * lock; setting a level by name writes the same cell. A Record gathers its prefix, the thread's
 * scopes and the streamed text, and on destruction passes the line to the syslog sink if its level
 * allows, then to the process-wide ThreadedLogger. The table mutex guards lookups, inserts and
 * walks, while the output switches are independent atomics.
 */
#include "utility/logger.h"

#include <string.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <boost/thread/tss.hpp>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "utility/logger_syslog.h"
#include "utility/threaded_logger.h"

namespace utility::logger {

namespace {

// Hashes the text, not the pointer, so equal names at different addresses meet in one entry. Each
// step is h * 33 plus the character: "a" gives 5381 * 33 + 97 = 177670. The signed char cast fixes
// the result whatever the platform's plain char is.
struct NameHash {
  size_t operator()(const char* name) const {
    uint32_t h = 5381;
    for (const char* p = name; *p != '\0'; ++p) h = h * 33 + static_cast<uint32_t>(static_cast<signed char>(*p));
    return h & 0x7fffffffu;
  }
};

struct NameEqual {
  bool operator()(const char* a, const char* b) const { return strcmp(a, b) == 0; }
};

// The cell is not freed, since groups keep plain pointers to it. follows_default turns false once
// a level is set by name, and set_default_level then passes the entry by.
struct Entry {
  std::atomic<int32_t>* level;
  bool follows_default;
};

// Everything here is reached through functions and never destroyed, so
// groups and records work from any static initialiser or destructor.
struct GroupTable {
  std::mutex mutex;
  // Keys are borrowed pointers, so the text behind them must stay valid as long as the table.
  std::unordered_map<const char*, Entry, NameHash, NameEqual> entries;
};

GroupTable& group_table() {
  static GroupTable* table = new GroupTable;
  return *table;
}

std::atomic<int32_t> default_level{WARNING};
// -1 lies below ERROR, so no record reaches syslog until enable_syslog raises it.
std::atomic<int32_t> syslog_level{-1};
std::atomic<bool> time_on{true};
std::atomic<bool> readable_time{false};
std::atomic<bool> time_zone{false};
pid_t process_id() {
  static const pid_t id = getpid();
  return id;
}
// Read during static initialisation, as every record prints it.
const pid_t process_id_at_start = process_id();

using ScopeChain = utility::utils::Link2<Scope>;

ScopeChain& scope_chain() {
  static auto* chains = new boost::thread_specific_ptr<ScopeChain>;
  ScopeChain* chain = chains->get();
  if (chain == nullptr) {
    chain = new ScopeChain;
    chains->reset(chain);
  }
  return *chain;
}

// The fixed "%s" keeps percent signs in a record from being read as format directives.
void system_syslog(int priority, const std::string& line) { ::syslog(priority, "%s", line.c_str()); }

std::atomic<SyslogSink> syslog_sink{system_syslog};

ThreadedLogger* process_logger_instance = nullptr;

void stop_process_logger() { process_logger_instance->stop(); }

ThreadedLogger& process_logger() {
  static ThreadedLogger* logger = [] {
    auto* created = new ThreadedLogger;
    process_logger_instance = created;
    // The object itself is never deleted: records written by static
    // destructors after this handler ran are dropped, not a crash.
    std::atexit(stop_process_logger);
    return created;
  }();
  return *logger;
}

void write_time(std::ostream& out) {
  if (!readable_time.load(std::memory_order_relaxed)) {
    out << "[" << ::time(nullptr) << "] ";
    return;
  }
  timeval now {};
  gettimeofday(&now, nullptr);
  tm local {};
  localtime_r(&now.tv_sec, &local);
  char text[64];
  int n = snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  if (time_zone.load(std::memory_order_relaxed) && n > 0 && static_cast<size_t>(n) < sizeof text) {
    // strftime writes over the terminating zero: five characters such as "+0100" and a new zero,
    // hence 6. The text so far has 23 characters for a four-digit year, so the result fits in 64.
    strftime(text + n, 6, "%z", &local);
  }
  out << "[" << text << "] ";
}

}  // namespace

const char* level_name(int level) {
  static const char* const names[] = {"ERROR", "WARNING", "INFO", "NOTICE", "VERBOSE", "DEBUG"};
  return level >= 0 && level <= DEBUG ? names[level] : "";
}

Group::Group(const char* group_name) {
  GroupTable& table = group_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.entries.find(group_name);
  if (found != table.entries.end()) {
    level = found->second.level;
    name = found->first;
  } else {
    // Read under the lock, so a concurrent set_default_level either comes first and is seen here,
    // or comes later and finds the new entry.
    level = new std::atomic<int32_t>(default_level.load(std::memory_order_relaxed));
    name = group_name;
    table.entries.emplace(group_name, Entry{level, true});
  }
  name_length = strlen(name);
}

std::ostream& operator<<(std::ostream& out, const Key& key) { return out << ' ' << key.name << '='; }

Scope::Scope() { scope_chain().push_back(this); }

Record::Record(const Group& group, int level) : group_(group), level_(level) {
  if (time_on.load(std::memory_order_relaxed)) write_time(text_);
  text_ << "[" << process_id() << "] [";
  text_.write(group.name, static_cast<std::streamsize>(group.name_length));
  text_ << "] [" << level_name(level) << "] ";
  const ScopeChain& chain = scope_chain();
  for (const Scope* scope = chain.front(); scope != nullptr; scope = chain.after(scope)) {
    scope->print(text_);
    text_ << ' ';
  }
}

Record::~Record() {
  text_ << '\n';
  std::string line = std::move(text_).str();
  int threshold = syslog_level.load(std::memory_order_relaxed);
  // Maps ERROR (0) to priority 3 and VERBOSE (4) to 7, the last syslog priority; DEBUG would give
  // 8 and is kept out. The sink must run before the line is moved away below.
  if (level_ >= 0 && level_ <= VERBOSE && level_ <= threshold) syslog_sink.load(std::memory_order_relaxed)(level_ + 3, line);
  process_logger().write(std::move(line));
}

void set_level(const char* group_name, int new_level) {
  if (group_name == nullptr || *group_name == '\0') {
    set_default_level(new_level);
    return;
  }
  GroupTable& table = group_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  auto found = table.entries.find(group_name);
  if (found != table.entries.end()) {
    found->second.level->store(new_level, std::memory_order_relaxed);
    found->second.follows_default = false;
    return;
  }
  // The caller's name may be temporary, so the key is a copy that stays allocated. A Group created
  // later under this name picks up this cell and its level.
  table.entries.emplace(strdup(group_name), Entry{new std::atomic<int32_t>(new_level), false});
}

void set_default_level(int new_level) {
  GroupTable& table = group_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  default_level.store(new_level, std::memory_order_relaxed);
  for (auto& [name, entry] : table.entries) {
    if (entry.follows_default) entry.level->store(new_level, std::memory_order_relaxed);
  }
}

int get_level(const char* group_name) {
  GroupTable& table = group_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  // Null is tested first because the hash would read through it. An unknown name reports the
  // default and adds no entry.
  auto found = group_name == nullptr ? table.entries.end() : table.entries.find(group_name);
  if (found == table.entries.end()) return default_level.load(std::memory_order_relaxed);
  return found->second.level->load(std::memory_order_relaxed);
}

int get_default_level() { return default_level.load(std::memory_order_relaxed); }

std::vector<std::pair<std::string, int>> list_levels() {
  GroupTable& table = group_table();
  std::lock_guard<std::mutex> lock(table.mutex);
  std::vector<std::pair<std::string, int>> levels;
  levels.reserve(table.entries.size());
  // The order is that of the hash table; a caller who needs sorted names must sort them.
  for (const auto& [name, entry] : table.entries) levels.emplace_back(name, entry.level->load(std::memory_order_relaxed));
  return levels;
}

void set_readable_time(bool on) { readable_time.store(on, std::memory_order_relaxed); }
void set_timezone(bool on) { time_zone.store(on, std::memory_order_relaxed); }
void enable_time() { time_on.store(true, std::memory_order_relaxed); }
void disable_time() { time_on.store(false, std::memory_order_relaxed); }

void enable_syslog(const char* ident, int level) {
  syslog_level.store(level, std::memory_order_relaxed);
  openlog(ident, LOG_NDELAY | LOG_PID, LOG_USER);
}

void reopen(const char* path) {
  if (path == nullptr) return;
  process_logger().reopen(path);
}

void flush() { process_logger().flush(); }

SyslogSink set_syslog_sink(SyslogSink sink) { return syslog_sink.exchange(sink != nullptr ? sink : system_syslog); }

}  // namespace utility::logger
