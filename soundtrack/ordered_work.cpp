#include "soundtrack/ordered_work.h"

#include "io/side_thread.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <numeric>

namespace soundtrack {

namespace {

// What the threads share: how far the taking order has gone, which items are taken and done,
// and how far the announced and the finished prefixes reach; all under one lock, which the
// work itself never holds.
struct Shared {
    std::mutex lock;
    std::vector<std::size_t> taking;
    std::size_t next = 0; // into taking
    std::size_t stop_at;  // no item from here on is taken: one before it said stop
    std::vector<bool> taken, done;
    std::size_t announced = 0, finished = 0;
};

void announce(Shared& shared, const OrderedWork& w) {
    while (shared.announced < shared.taken.size() && shared.taken[shared.announced])
        if (w.start)
            w.start(shared.announced++);
        else
            ++shared.announced;
}

// An item is finished once done and announced, as is every item before it.
void finish(Shared& shared, const OrderedWork& w) {
    while (shared.finished < shared.announced && shared.done[shared.finished])
        if (w.finish)
            w.finish(shared.finished++);
        else
            ++shared.finished;
}

void take_and_work(Shared& shared, const OrderedWork& w) {
    for (;;) {
        std::size_t i = 0;
        {
            std::lock_guard held(shared.lock);
            while (shared.next < shared.taking.size() &&
                   shared.taking[shared.next] >= shared.stop_at)
                ++shared.next;
            if (shared.next >= shared.taking.size()) return;
            i = shared.taking[shared.next++];
            shared.taken[i] = true;
            announce(shared, w);
        }
        bool go_on = w.work(i);
        std::lock_guard held(shared.lock);
        shared.done[i] = true;
        if (!go_on) shared.stop_at = std::min(shared.stop_at, i + 1);
        finish(shared, w);
    }
}

} // namespace

void run_in_order(std::size_t count, std::size_t threads, const OrderedWork& work) {
    Shared shared;
    shared.taking = work.taking;
    if (shared.taking.size() != count) {
        shared.taking.resize(count);
        std::iota(shared.taking.begin(), shared.taking.end(), std::size_t{0});
    }
    shared.stop_at = count;
    shared.taken.assign(count, false);
    shared.done.assign(count, false);
    threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
    std::vector<std::unique_ptr<io::SideThread>> helpers;
    while (helpers.size() + 1 < threads)
        helpers.push_back(std::make_unique<io::SideThread>([&] { take_and_work(shared, work); }));
    take_and_work(shared, work);
    helpers.clear(); // every item done and finished before the caller goes on
}

} // namespace soundtrack
