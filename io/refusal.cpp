/*
 * Turns a run's outcome into its exit status: a plain status passes through, while a refusal has
 * its message printed first and then, when it names a path, the system's reason on err.
 */
#include "io/refusal.h"

#include "io/diagnose.h"

namespace io {

int report(const Refusal& refusal, std::string_view program, std::ostream& out, std::ostream& err) {
    (refusal.stream == Stream::out ? out : err) << refusal.message;
    if (!refusal.path.empty()) {
        if (refusal.reason == Reason::with_way_out)
            explain_failure(err, program, refusal.path, refusal.error);
        else
            err << failure_text(program, refusal.path, refusal.error);
    }
    return refusal.status();
}

int report(const Outcome& outcome, std::string_view program, std::ostream& out, std::ostream& err) {
    return outcome ? *outcome : report(outcome.refusal(), program, out, err);
}

} // namespace io
