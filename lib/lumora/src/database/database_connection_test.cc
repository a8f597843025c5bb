/*
 * Tests the settings, the retries and the connection reuse of the database access. The settings
 * and refusal tests need no server; the others start a throwaway PostgreSQL and tell connections
 * apart by the process id of their server backend. The tests of one process share one state:
 * configure replaces the connection string and the worker pool but leaves the idle connections
 * where they are.
 */
#include "database/database_connection.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <boost/property_tree/info_parser.hpp>
#include <boost/property_tree/ptree.hpp>
#include <pqxx/except>
#include <pqxx/transaction>

#include "database/testing/throwaway_postgres.h"
#include "utility/testing/temp_dir.h"
#include "utility/thread_pool.h"

namespace zq::vornik::lumora {
namespace {

// Reads Boost's INFO syntax, the form in which the cases below write their settings.
boost::property_tree::ptree parse(const std::string& info) {
  boost::property_tree::ptree tree;
  std::istringstream in(info);
  boost::property_tree::read_info(in, tree);
  return tree;
}

// The pool starts workers on demand up to its maximum, so scheduling more
// blocked jobs than that shows the maximum.
int most_workers(utility::ThreadPool& pool) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  // Forty is above the largest maximum tested, 12. With a maximum of 3, three jobs block their
  // workers and the other 37 stay queued.
  for (int i = 0; i < 40; ++i) {
    pool.schedule([&] {
      std::unique_lock<std::mutex> lock(mutex);
      released.wait(lock, [&] { return release; });
    });
  }
  // Read before the release: no job has finished, so no worker was free to take a second one.
  int workers = pool.workers_started();
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex, so a job cannot miss the wake-up between testing the flag and going to
    // sleep. Jobs that start later see it set and do not wait.
    release = true;
  }
  released.notify_all();
  // Joins the workers before the jobs' state goes away.
  DatabaseConnection::configure(boost::property_tree::ptree());
  return workers;
}

TEST(DatabaseConnectionSettings, KeysAndDefaults) {
  // A number must be whole: "12x" falls back to 8 and is not read as 12, while " 12 " is trimmed
  // and accepted. The low mark of 1 does not show in the worker count.
  struct Case {
    const char* config;
    const char* dsn;
    const char* pool_name;
    int workers;
  } cases[] = {
      {"", "dbname=dvr", "dbase", 8},
      {"database { dsn \"host=db1 dbname=segments\"\n tp_name dbwork\n tp_high 3\n tp_low 1 }",
       "host=db1 dbname=segments", "dbwork", 3},
      {"database { tp_high 12x }", "dbname=dvr", "dbase", 8},
      {"database { tp_high \" 12 \" }", "dbname=dvr", "dbase", 12},
      {"database { tp_high \"\" }", "dbname=dvr", "dbase", 8},
      {"database { dsn \"\" }", "", "dbase", 8},
  };
  for (const Case& c : cases) {
    DatabaseConnection::configure(parse(c.config));
    EXPECT_EQ(DatabaseConnection::connection_string(), c.dsn) << c.config;
    EXPECT_EQ(DatabaseConnection::pool().name(), c.pool_name) << c.config;
    // Has to be the last check, because it configures the defaults again and so replaces the pool
    // and the connection string of this case.
    EXPECT_EQ(most_workers(DatabaseConnection::pool()), c.workers) << c.config;
  }
}

TEST(DatabaseConnectionPerform, NoAttemptsNeverTouchTheDatabase) {
  utility::testing::TempDir dir;
  // libpq takes a host that is an absolute path as the directory of a Unix socket.
  DatabaseConnection::configure(parse("database { dsn \"host=" + dir.path() + " dbname=none\" }"));
  int calls = 0;
  pqxx::result result = DatabaseConnection::perform(
      [&](pqxx::transaction_base&) {
        ++calls;
        return pqxx::result();
      },
      0);
  EXPECT_TRUE(result.empty());
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(DatabaseConnection::idle_count(), 0u);
}

// Three attempts pause 0 and then 100 ms, and the third failure is thrown at once, so the test
// waits about a tenth of a second.
TEST(DatabaseConnectionPerform, RefusedConnectionsAreRetriedThenReportedWithTheServerError) {
  // No server listens in an empty directory.
  utility::testing::TempDir dir;
  DatabaseConnection::configure(parse("database { dsn \"host=" + dir.path() + " dbname=none\" }"));
  int calls = 0;
  try {
    DatabaseConnection::perform(
        [&](pqxx::transaction_base&) {
          ++calls;
          return pqxx::result();
        },
        3);
    FAIL() << "perform succeeded without a server";
  } catch (const pqxx::pqxx_exception&) {
    // This handler must stand before the next one: libpqxx's failure classes also derive from
    // std::runtime_error, so an unconverted error would otherwise pass as the expected one.
    FAIL() << "the database error must reach the caller as std::runtime_error";
  } catch (const std::runtime_error& error) {
    // The socket directory appears in libpq's own message, which shows that its text was carried
    // over.
    EXPECT_NE(std::string(error.what()).find(dir.path()), std::string::npos) << error.what();
  }
  // Connecting fails before there is a transaction, so the statement does not run.
  EXPECT_EQ(calls, 0);
  EXPECT_THROW(DatabaseConnection::acquire(), pqxx::broken_connection);
}

// Gives each test its own server, since GoogleTest builds a new fixture object, and with it the
// server member, for every test.
class DatabaseConnectionServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp before configure, and the test body is not run.
    if (!server.usable()) GTEST_SKIP() << "no throwaway PostgreSQL: " << server.why_unusable();
    DatabaseConnection::configure(parse("database { dsn \"" + server.dsn() + "\" }"));
  }

  static int backend_pid(pqxx::transaction_base& transaction) {
    // PostgreSQL serves each connection with its own process, so equal ids mean the same
    // connection.
    return transaction.exec("SELECT pg_backend_pid()")[0][0].as<int>();
  }

  testing::ThrowawayPostgres server;
};

TEST_F(DatabaseConnectionServer, FailedStatementIsRetriedInAFreshTransactionOnTheSameConnection) {
  ASSERT_TRUE(server.psql("CREATE TABLE segments (id integer)"));
  int calls = 0;
  int failed_pid = 0;
  pqxx::result result = DatabaseConnection::perform(
      [&](pqxx::transaction_base& transaction) {
        ++calls;
        // The attempt's number is the inserted id, so the rows left at the end show which attempt
        // was committed.
        transaction.exec("INSERT INTO segments VALUES (" + std::to_string(calls) + ")");
        if (calls == 1) {
          failed_pid = backend_pid(transaction);
          // The division by zero makes the server reject the statement. The exception leaves the
          // transaction uncommitted but the connection usable.
          transaction.exec("SELECT 1 / 0");
        }
        // Read before the commit, because the transaction takes no more statements after it; it
        // already sees its own insert.
        pqxx::result rows = transaction.exec("SELECT id, pg_backend_pid() FROM segments ORDER BY id");
        transaction.commit();
        return rows;
      },
      5);
  EXPECT_EQ(calls, 2);
  // The first attempt's insert was rolled back with its transaction.
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0][0].as<int>(), 2);
  // The failed attempt gave its connection back, and the second attempt borrowed the same one.
  EXPECT_EQ(result[0][1].as<int>(), failed_pid);
  EXPECT_EQ(DatabaseConnection::idle_count(), 1u);

  // Work the statement leaves uncommitted is rolled back.
  DatabaseConnection::perform(
      [](pqxx::transaction_base& transaction) { return transaction.exec("INSERT INTO segments VALUES (99)"); }, 1);
  pqxx::result count = DatabaseConnection::perform(
      [](pqxx::transaction_base& transaction) { return transaction.exec("SELECT count(*) FROM segments"); }, 1);
  // Only row 2 is left; 99 went away with its transaction.
  EXPECT_EQ(count[0][0].as<int>(), 1);
  EXPECT_EQ(DatabaseConnection::idle_count(), 1u);
}

TEST_F(DatabaseConnectionServer, TransactionAfterAServerRestartIsRetriedOnAReopenedConnection) {
  auto pid = [](pqxx::transaction_base& transaction) { return transaction.exec("SELECT pg_backend_pid()"); };
  int before = DatabaseConnection::perform(pid, 5)[0][0].as<int>();
  ASSERT_EQ(DatabaseConnection::idle_count(), 1u);

  ASSERT_TRUE(server.restart()) << utility::testing::read_file(server.directory() + "/server.log");

  // The idle connection's backend is gone. An attempt that fails on it puts it back, and a later
  // acquire finds it closed and reconnects it, hence the new process id.
  pqxx::result after = DatabaseConnection::perform(pid, 5);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0][0].as<int>(), before);
  EXPECT_EQ(DatabaseConnection::idle_count(), 1u);

  // With the server gone for good, the caller gets the error once the
  // attempts are spent.
  ASSERT_TRUE(server.stop());
  // Two attempts have a pause of 0 between them, so this fails without a delay.
  EXPECT_THROW(DatabaseConnection::perform(pid, 2), std::runtime_error);
}

TEST_F(DatabaseConnectionServer, ConcurrentCallersOpenTheirOwnConnectionsAndBothAreKept) {
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  auto statement = [&](pqxx::transaction_base& transaction) {
    // Both callers hold their connections at the same moment.
    std::unique_lock<std::mutex> lock(mutex);
    ++inside;
    changed.notify_all();
    // Neither caller can finish and give its connection back before the other has one, so a single
    // connection cannot serve both in turn.
    changed.wait(lock, [&] { return inside == 2; });
    lock.unlock();
    return transaction.exec("SELECT pg_backend_pid()");
  };
  int pids[2] = {0, 0};
  std::thread other([&] { pids[1] = DatabaseConnection::perform(statement, 1)[0][0].as<int>(); });
  // One attempt each, because a retry would raise `inside` to 3 and the wait for exactly 2 would
  // not end.
  pids[0] = DatabaseConnection::perform(statement, 1)[0][0].as<int>();
  other.join();
  EXPECT_NE(pids[0], pids[1]);
  EXPECT_EQ(DatabaseConnection::idle_count(), 2u);
  // Borrowed without a release, so this connection closes with the temporary pointer, its only
  // owner.
  EXPECT_TRUE(DatabaseConnection::acquire()->is_open());
}

}  // namespace
}  // namespace zq::vornik::lumora
