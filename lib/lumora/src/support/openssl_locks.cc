/*
 * Gives OpenSSL's callback interface one pthread mutex per lock number, kept in a single
 * function-local static table. Setup sizes the table first and installs the callbacks after it,
 * since the locking callback indexes the table without a bounds check. Cleanup goes the other way
 * round and withdraws the callback before the mutexes are destroyed.
 */
#include "support/openssl_locks.h"

#include <cstdlib>
#include <new>

#include <openssl/crypto.h>

namespace zq::vornik::lumora {

void OpenSslLockTable::build(std::size_t count) {
    // A count of 0 still asks for one element, because malloc(0) may return null and that would be
    // taken for running out of memory.
    locks_ = static_cast<pthread_mutex_t*>(std::malloc(sizeof(pthread_mutex_t) * (count ? count : 1)));
    if (!locks_) throw std::bad_alloc();
    for (std::size_t n = 0; n < count; ++n) pthread_mutex_init(&locks_[n], nullptr);
    count_ = count;
}

void OpenSslLockTable::destroy() {
    for (std::size_t n = 0; n < count_; ++n) pthread_mutex_destroy(&locks_[n]);
    std::free(locks_);
    locks_ = nullptr;
    count_ = 0;
}

void OpenSslLockTable::apply(int mode, int lock_number) {
    if (mode & CRYPTO_LOCK)
        pthread_mutex_lock(&locks_[lock_number]);
    else
        pthread_mutex_unlock(&locks_[lock_number]);
}

OpenSslLockTable& openssl_lock_table() {
    static OpenSslLockTable table;
    return table;
}

unsigned long openssl_thread_id() { return static_cast<unsigned long>(pthread_self()); }

void openssl_locking_callback(int mode, int lock_number, const char*, int) {
    openssl_lock_table().apply(mode, lock_number);
}

void openssl_locks_cleanup() {
    CRYPTO_set_locking_callback(nullptr);
    openssl_lock_table().destroy();
}

void openssl_locks_setup() {
    // The initialiser of a function-local static runs once and concurrent callers wait for it, so
    // none of them returns before the callbacks are in place.
    static const bool installed = [] {
        openssl_lock_table().build(static_cast<std::size_t>(CRYPTO_num_locks()));
        CRYPTO_set_id_callback(openssl_thread_id);
        CRYPTO_set_locking_callback(openssl_locking_callback);
        std::atexit(openssl_locks_cleanup);
        return true;
    }();
    (void)installed;
}

}  // namespace zq::vornik::lumora
