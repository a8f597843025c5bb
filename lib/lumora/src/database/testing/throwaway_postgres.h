#pragma once

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "utility/testing/temp_dir.h"

namespace zq::vornik::lumora::testing {

// A PostgreSQL server of its own for one test program: a fresh cluster in a
// temporary directory, listening only on a unix socket in that directory,
// stopped and removed with the object. The server refuses to run as root,
// so under root it runs as "nobody".
//
//   ThrowawayPostgres server;
//   if (!server.usable()) GTEST_SKIP() << server.why_unusable();
//   pqxx::connection connection(server.dsn());
class ThrowawayPostgres {
 public:
  ThrowawayPostgres() {
    bin_ = find_bin_dir();
    if (bin_.empty()) {
      why_ = "no PostgreSQL server binaries (initdb, pg_ctl) under /usr/lib/postgresql";
      return;
    }
    if (geteuid() == 0) {
      const passwd* user = getpwnam("nobody");
      if (user == nullptr) {
        why_ = "running as root and no unprivileged user \"nobody\" to run PostgreSQL as";
        return;
      }
      run_as_ = "runuser -u nobody -- ";
      if (chown(dir_.path().c_str(), user->pw_uid, user->pw_gid) != 0) {
        why_ = "cannot hand the temporary directory to \"nobody\"";
        return;
      }
    }
    std::string initdb = run_as_ + bin_ + "/initdb -D " + data_dir() + " -A trust -U postgres -E UTF8 --no-sync >" +
                         dir_.file("initdb.log") + " 2>&1";
    if (!run(initdb)) {
      why_ = "initdb failed: " + utility::testing::read_file(dir_.file("initdb.log"));
      return;
    }
    if (!start()) {
      why_ = "the server did not start: " + utility::testing::read_file(dir_.file("server.log"));
      return;
    }
  }

  ThrowawayPostgres(const ThrowawayPostgres&) = delete;
  ThrowawayPostgres& operator=(const ThrowawayPostgres&) = delete;

  ~ThrowawayPostgres() {
    if (running_) stop();
  }

  bool usable() const { return why_.empty(); }
  const std::string& why_unusable() const { return why_; }

  // A libpq connection string for the server's superuser and its
  // "postgres" database.
  std::string dsn() const { return "host=" + dir_.path() + " port=" + port_ + " dbname=postgres user=postgres"; }
  std::string dsn(const std::string& database) const {
    return "host=" + dir_.path() + " port=" + port_ + " dbname=" + database + " user=postgres";
  }

  // Fast shutdown: open sessions are ended, which their clients see as a
  // broken connection on their next statement.
  bool stop() {
    running_ = !run(run_as_ + bin_ + "/pg_ctl -D " + data_dir() + " -m fast -w stop >/dev/null 2>&1");
    return !running_;
  }

  bool start() {
    running_ = run(run_as_ + bin_ + "/pg_ctl -D " + data_dir() + " -w -l " + dir_.file("server.log") + " -o \"-k " +
                   dir_.path() + " -p " + port_ + " -c listen_addresses='' -c fsync=off\" start >/dev/null 2>&1");
    return running_;
  }

  bool restart() { return stop() && start(); }

  // Runs SQL through psql as the superuser; true when psql succeeded.
  bool psql(const std::string& sql, const std::string& database = "postgres") const {
    return run("psql -X -q -v ON_ERROR_STOP=1 \"" + dsn(database) + "\" -c \"" + sql + "\" >/dev/null 2>&1");
  }

  const std::string& directory() const { return dir_.path(); }

 private:
  static std::string find_bin_dir() {
    std::vector<std::string> candidates;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      candidates.push_back(entry.path().string() + "/bin");
    }
    std::string best;
    int best_version = -1;
    for (const std::string& bin : candidates) {
      if (access((bin + "/initdb").c_str(), X_OK) != 0 || access((bin + "/pg_ctl").c_str(), X_OK) != 0) continue;
      int version = std::atoi(std::filesystem::path(bin).parent_path().filename().c_str());
      if (version > best_version) {
        best_version = version;
        best = bin;
      }
    }
    return best;
  }

  static bool run(const std::string& command) {
    int status = std::system(command.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::string data_dir() const { return dir_.file("data"); }

  utility::testing::TempDir dir_;
  std::string bin_;
  std::string run_as_;
  std::string why_;
  // The socket file's name carries the port; every server has its own
  // directory, so the same number never clashes.
  std::string port_ = "5432";
  bool running_ = false;
};

}  // namespace zq::vornik::lumora::testing
