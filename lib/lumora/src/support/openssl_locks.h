#pragma once

#include <pthread.h>

#include <cstddef>

namespace zq::vornik::lumora {

// OpenSSL's numbered library-wide locks for its 1.0 threading interface:
// one plain exclusive mutex per lock number. With OpenSSL 1.1 and later the
// library locks itself and installing the callbacks has no effect.
class OpenSslLockTable {
public:
    void build(std::size_t count);
    void destroy();

    // Only the CRYPTO_LOCK bit decides: read and write locks are the same
    // exclusive mutex, and a mode without the bit unlocks.
    void apply(int mode, int lock_number);

    std::size_t count() const { return count_; }
    pthread_mutex_t* mutex(std::size_t lock_number) { return &locks_[lock_number]; }

private:
    std::size_t count_ = 0;
    pthread_mutex_t* locks_ = nullptr;
};

unsigned long openssl_thread_id();
void openssl_locking_callback(int mode, int lock_number, const char* file, int line);
// Withdraws the locking callback, then releases the table; run at exit.
void openssl_locks_cleanup();

// Builds the process-wide table and installs both callbacks, once per
// process whatever the number of callers and threads.
void openssl_locks_setup();

OpenSslLockTable& openssl_lock_table();

}  // namespace zq::vornik::lumora
