// Runs that must not meet: an advisory lock (flock) on a directory that several runs write
// into, or on the ROM image a run updates. A run that waits more than a second for another
// run's lock says so on the stream it was given, and one that waits longer than its limit
// gives up. While a directory's lock is held, what killed runs left there can go.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

namespace io {

// How long a run waits for another run's lock before it refuses, and whom it tells (when
// given) that it waits, after a second. A wait on a thread of its own can be called off by
// another thread through `called_off` (the wait then ends with ECANCELED).
inline constexpr std::chrono::seconds kDefaultLockWait{60};
struct LockWait {
    std::ostream* told = nullptr;
    std::chrono::milliseconds limit = kDefaultLockWait; // whole seconds lose no part of a wait

    const std::atomic<bool>* called_off = nullptr;
};

class DirectoryLock {
  public:
    // Waits until the lock is held or the wait's limit has passed. When the directory does
    // not exist nothing is locked and the caller's own open of a file there reports it;
    // any other failure (the directory unreadable, flock refused, the limit passed) is
    // error(), and the caller refuses to run unlocked.
    explicit DirectoryLock(const std::string& dir, const LockWait& wait = {});
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    // The errno that kept the lock (ETIMEDOUT: the wait's limit passed), or 0.
    int error() const { return error_; }
    // The run that held the lock when the wait ran out, where the system tells (lock_holder).
    const std::string& holder() const { return holder_; }

  private:
    int fd_ = -1;
    int error_ = 0;
    std::string holder_;
};

// Locks the open file fd within the wait's limit: 0, or the errno that kept the lock
// (ETIMEDOUT once the limit has passed, ECANCELED when called off). A wait is told about
// `name`.
int lock_descriptor(int fd, const std::string& name, const LockWait& wait);

// The run that holds the flock on the open file fd, as /proc/locks tells it: "process 1234,
// scorewright"; empty where the system does not say (no /proc/locks).
std::string lock_holder(int fd);

// A lock wait that ran out, in words, in place of "Connection timed out": "another run holds
// the lock on 'out/spc/' (process 1234, romsifter); gave up after 2 seconds (--wait)".
std::string lock_wait_text(std::string_view name, const std::string& holder,
                           std::chrono::milliseconds waited);

// Removes every "NAME.part-XXXXXXXX" in dir for which is_target(NAME) holds: the temporary
// files of killed runs, which only the holder of the directory's lock may take for such.
void remove_leftovers(const std::string& dir,
                      const std::function<bool(std::string_view)>& is_target);

} // namespace io
