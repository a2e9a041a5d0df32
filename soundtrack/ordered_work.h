// Work on several threads whose effects a person sees in order: each item is announced once it
// and every item before it have been taken, and its results are handed on once it and every
// item before it are done, so that what is said reads as if the work had been done one item
// after another. The items may be taken in another order (the longest first, so that no long
// one is left to run alone at the end).
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace soundtrack {

struct OrderedWork {
    std::vector<std::size_t> taking;         // the order the items are taken in; empty: 0, 1, ...
    std::function<void(std::size_t)> start;  // once items 0..i are taken, in order, one at a time
    std::function<bool(std::size_t)> work;   // item i, on any thread; false: stop taking more
    std::function<void(std::size_t)> finish; // in order, one at a time, after items 0..i
};

// Runs items 0 to count - 1 on up to `threads` threads, the caller's among them. Once the work
// of item i says stop, no item after i is taken any more (those before it still are); those
// already taken run to their end, and the items announced and finished are those before the
// first item not taken.
void run_in_order(std::size_t count, std::size_t threads, const OrderedWork& work);

} // namespace soundtrack
