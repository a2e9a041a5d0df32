// System calls retried while a signal interrupts them (EINTR), for every call the toolkit
// makes on its files.
#pragma once

#include <cerrno>

namespace io {

// The call's result once no signal interrupted it; a call that reports failure by a negative
// result (or a null pointer, for the stdio calls) leaves errno as it failed.
template <typename Call> auto retried(Call call) {
    auto result = call();
    while (result < 0 && errno == EINTR) result = call();
    return result;
}

} // namespace io
