// Work that runs beside the thread that starts it. The thread is started on another core than
// its starter's, where the process may use one: a new thread woken on its starter's core takes
// that core over and leaves the starter waiting until the scheduler moves one of them, which
// costs about as much as a build's whole compile.
#pragma once

#include <functional>
#include <pthread.h>

namespace io {

// How many cores this process may run on; at least 1.
unsigned usable_cores();

class SideThread {
  public:
    // Starts work on a thread of its own; where no thread can be started, nothing runs and
    // joinable() says so, for the caller to do the work itself.
    explicit SideThread(std::function<void()> work);
    SideThread(const SideThread&) = delete;
    SideThread& operator=(const SideThread&) = delete;
    ~SideThread(); // waits for the work

    // Whether the work runs, or ran and has not been joined.
    bool joinable() const { return started_; }
    // Waits for the work to end; once joined, again is nothing.
    void join();

  private:
    static void* run(void* self);

    std::function<void()> work_;
    pthread_t thread_{};
    bool started_ = false;
};

} // namespace io
