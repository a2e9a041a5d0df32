#include "io/side_thread.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace io {

namespace {

// Every core the process may use but the one this thread is on; false where that leaves none.
bool other_cores(cpu_set_t& cores) {
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) != 0) return false;
    int here = ::sched_getcpu();
    if (here >= 0 && here < CPU_SETSIZE) CPU_CLR(here, &cores);
    return CPU_COUNT(&cores) > 0;
}

} // namespace

unsigned usable_cores() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
    return std::max(1U, std::thread::hardware_concurrency());
}

SideThread::SideThread(std::function<void()> work) : work_(std::move(work)) {
    pthread_attr_t attributes;
    if (::pthread_attr_init(&attributes) != 0) return;
    // The thread is held until its cores are set, so it never runs on this one.
    cpu_set_t cores;
    // Where the cores cannot be set, the thread runs wherever the scheduler puts it.
    if (other_cores(cores))
        static_cast<void>(::pthread_attr_setaffinity_np(&attributes, sizeof cores, &cores));
    started_ = ::pthread_create(&thread_, &attributes, &SideThread::run, this) == 0;
    ::pthread_attr_destroy(&attributes);
}

SideThread::~SideThread() {
    join();
}

void SideThread::join() {
    if (!started_) return;
    ::pthread_join(thread_, nullptr);
    started_ = false;
}

void* SideThread::run(void* self) {
    static_cast<SideThread*>(self)->work_();
    return nullptr;
}

} // namespace io
