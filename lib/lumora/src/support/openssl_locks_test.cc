/*
 * Checks the lock table by probing it from a fresh thread, where a mutex held by the test thread
 * shows up as EBUSY. Local tables cover the mode bits and the blocking; the last test races
 * several threads into the process-wide setup and leaves that table installed for the exit
 * handler.
 */
#include "support/openssl_locks.h"

#include <cerrno>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

namespace zq::vornik::lumora {
namespace {

// Whether another thread finds mutex n of the table taken.
bool held_elsewhere(OpenSslLockTable& table, int n) {
    int result = 0;
    // A probe that does get the mutex gives it back, so asking does not change the table. The join
    // makes the thread's write to result visible before it is read.
    std::thread([&] {
        result = pthread_mutex_trylock(table.mutex(n));
        if (result == 0) pthread_mutex_unlock(table.mutex(n));
    }).join();
    return result == EBUSY;
}

TEST(OpenSslLocks, OnlyTheLockBitDecides) {
    OpenSslLockTable table;
    table.build(3);
    const struct {
        int lock_mode, unlock_mode;
    } cases[] = {
        {CRYPTO_LOCK | CRYPTO_READ, CRYPTO_UNLOCK | CRYPTO_READ},
        {CRYPTO_LOCK | CRYPTO_WRITE, CRYPTO_UNLOCK | CRYPTO_WRITE},
        {CRYPTO_LOCK | CRYPTO_UNLOCK, 0},
    };
    // The third case sets the lock and the unlock bit together: it must lock, because apply looks
    // at CRYPTO_LOCK alone, and mode 0 must then unlock.
    for (const auto& c : cases) {
        table.apply(c.lock_mode, 1);
        EXPECT_TRUE(held_elsewhere(table, 1)) << c.lock_mode;
        EXPECT_FALSE(held_elsewhere(table, 2));  // other numbers stay free
        table.apply(c.unlock_mode, 1);
        EXPECT_FALSE(held_elsewhere(table, 1)) << c.unlock_mode;
    }
    table.destroy();
    EXPECT_EQ(table.count(), 0u);
}

TEST(OpenSslLocks, SecondTakerWaitsForTheFirst) {
    OpenSslLockTable table;
    table.build(2);
    table.apply(CRYPTO_LOCK, 0);
    std::latch started(1);
    // A plain bool is enough: the second thread writes it and this one reads it only after the
    // join.
    bool got_it = false;
    std::thread second([&] {
        started.count_down();
        table.apply(CRYPTO_LOCK | CRYPTO_WRITE, 0);
        got_it = true;
        table.apply(CRYPTO_UNLOCK, 0);
    });
    // The latch shows that the second thread runs, not that it already waits on the mutex; the
    // checks hold in either case.
    started.wait();
    // Still held by this thread: the second can only have it once released.
    EXPECT_TRUE(held_elsewhere(table, 0));
    table.apply(CRYPTO_UNLOCK, 0);
    second.join();
    EXPECT_TRUE(got_it);
    table.destroy();
}

TEST(OpenSslLocks, ThreadIdsAndProcessWideSetup) {
    const unsigned long mine = openssl_thread_id();
    EXPECT_EQ(openssl_thread_id(), mine);
    // Starts equal to mine, so the comparison fails unless the thread really stored a different
    // id.
    unsigned long other = mine;
    std::thread([&] { other = openssl_thread_id(); }).join();
    EXPECT_NE(other, mine);

    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([] { openssl_locks_setup(); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(openssl_lock_table().count(), static_cast<std::size_t>(CRYPTO_num_locks()));
    openssl_locking_callback(CRYPTO_LOCK, 0, __FILE__, __LINE__);
    EXPECT_TRUE(held_elsewhere(openssl_lock_table(), 0));
    openssl_locking_callback(CRYPTO_UNLOCK, 0, __FILE__, __LINE__);
    EXPECT_FALSE(held_elsewhere(openssl_lock_table(), 0));

    OpenSslLockTable empty;
    empty.build(0);
    empty.destroy();  // destroys no mutex
}

}  // namespace
}  // namespace zq::vornik::lumora
