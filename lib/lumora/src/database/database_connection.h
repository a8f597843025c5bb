#pragma once

#include <functional>
#include <memory>

#include <boost/property_tree/ptree_fwd.hpp>
#include <pqxx/connection>
#include <pqxx/result>
#include <pqxx/transaction_base>

namespace utility {
class ThreadPool;
}

namespace zq::vornik::lumora {

// The process-wide access to the PostgreSQL database: one connection string
// from the "database" settings, a stack of idle connections that callers
// borrow and give back, and a worker pool for database work that must not
// run on the caller's thread.
class DatabaseConnection {
 public:
  using Connection = std::shared_ptr<pqxx::connection>;
  // Runs statements in the transaction it is given; committing is its job.
  using Statement = std::function<pqxx::result(pqxx::transaction_base&)>;

  // Reads "database.dsn" (default "dbname=dvr"), "database.tp_name"
  // ("dbase"), "database.tp_high" (8) and "database.tp_low" (4) and
  // replaces the worker pool (the old one's workers are joined first).
  // Call it at start-up, before any other use.
  static void configure(const boost::property_tree::ptree& config);

  // The worker pool made by configure; throws std::logic_error before it.
  static utility::ThreadPool& pool();

  // An open connection for the caller alone until release: the one given
  // back last, reopened if its server connection was lost, or a new one.
  // Throws pqxx::broken_connection when none can be opened.
  static Connection acquire();

  // Puts the connection back for the next acquire, open or not.
  static void release(Connection connection);

  // Runs `statement` in a fresh read-committed transaction, retrying on any
  // database error up to `attempts` times with pauses of 0, 100, 200 ms ...
  // between attempts. The last attempt's database error is thrown as
  // std::runtime_error with its text; an empty result comes back when no
  // attempt found an open connection (or attempts < 1).
  static pqxx::result perform(const Statement& statement, int attempts);

  // The connection string that new connections use.
  static std::string connection_string();
  // Connections waiting on the idle stack.
  static size_t idle_count();
};

}  // namespace zq::vornik::lumora
