#include "database/database_connection.h"

#include <charconv>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/property_tree/ptree.hpp>
#include <pqxx/except>
#include <pqxx/transaction>

#include "utility/logger.h"
#include "utility/strings.h"
#include "utility/thread_pool.h"

namespace zq::vornik::lumora {

namespace {

utility::logger::Group log_group("database");

struct DatabaseState {
  std::mutex mutex;
  std::string connection_string;
  // Last in, first out: a steady caller keeps getting its one warm
  // connection back.
  std::vector<DatabaseConnection::Connection> idle;
  std::unique_ptr<utility::ThreadPool> pool;
};

DatabaseState& state() {
  static DatabaseState instance;
  return instance;
}

// A whole number, white space around it allowed; anything else gives the
// default.
int read_int(const boost::property_tree::ptree& config, const char* key, int fallback) {
  boost::optional<std::string> text = config.get_optional<std::string>(key);
  if (!text) return fallback;
  std::string number = utility::trim(*text);
  int value = 0;
  const char* end = number.data() + number.size();
  auto [stop, error] = std::from_chars(number.data(), end, value);
  if (number.empty() || error != std::errc() || stop != end) return fallback;
  return value;
}

void reopen(pqxx::connection& connection) {
  // The reactivation call is the library's way to reconnect a connection
  // object in place; the replacement API only arrives with libpqxx 7.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  connection.activate();
#pragma GCC diagnostic pop
}

}  // namespace

void DatabaseConnection::configure(const boost::property_tree::ptree& config) {
  DatabaseState& s = state();
  std::string dsn = config.get<std::string>("database.dsn", "dbname=dvr");
  std::string pool_name = config.get<std::string>("database.tp_name", "dbase");
  int most_threads = read_int(config, "database.tp_high", 8);
  // The pool starts its workers on demand; a least number of threads has no
  // use there, so tp_low is read for its default only.
  (void)read_int(config, "database.tp_low", 4);
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.connection_string = std::move(dsn);
  }
  s.pool.reset();
  s.pool = std::make_unique<utility::ThreadPool>(pool_name, most_threads, -1);
}

utility::ThreadPool& DatabaseConnection::pool() {
  DatabaseState& s = state();
  if (!s.pool) throw std::logic_error("database worker pool used before DatabaseConnection::configure");
  return *s.pool;
}

DatabaseConnection::Connection DatabaseConnection::acquire() {
  DatabaseState& s = state();
  Connection connection;
  std::string dsn;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.idle.empty()) {
      dsn = s.connection_string;
    } else {
      connection = std::move(s.idle.back());
      s.idle.pop_back();
    }
  }
  // Connecting happens outside the lock: other callers need not wait for a
  // slow server.
  if (!connection) return std::make_shared<pqxx::connection>(dsn);
  if (!connection->is_open()) reopen(*connection);
  return connection;
}

void DatabaseConnection::release(Connection connection) {
  if (!connection) return;
  DatabaseState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.idle.push_back(std::move(connection));
}

pqxx::result DatabaseConnection::perform(const Statement& statement, int attempts) {
  int pause_us = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Connection connection;
    try {
      connection = acquire();
      if (connection->is_open()) {
        pqxx::result result;
        {
          pqxx::transaction<pqxx::read_committed, pqxx::readwrite_policy::read_write> transaction(*connection);
          result = statement(transaction);
        }
        release(std::move(connection));
        return result;
      }
      release(std::move(connection));
    } catch (const pqxx::pqxx_exception& error) {
      // A broken connection goes back as well; the next acquire reopens it.
      release(std::move(connection));
      const char* text = error.base().what();
      if (attempt + 1 == attempts) throw std::runtime_error(text);
      ULOG_WARNING(log_group) << "database attempt " << attempt + 1 << " of " << attempts << " failed: " << text;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
    pause_us += 100000;
  }
  return pqxx::result();
}

std::string DatabaseConnection::connection_string() {
  DatabaseState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.connection_string;
}

size_t DatabaseConnection::idle_count() {
  DatabaseState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.idle.size();
}

}  // namespace zq::vornik::lumora
