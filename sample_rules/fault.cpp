#include "sample_rules/fault.h"

namespace sample_rules {

namespace {

io::Cause cause_of(Fault fault) {
    switch (fault) {
    case Fault::command_line:
    case Fault::sample_number:
        return io::Cause::command_line;
    case Fault::unreadable:
        return io::Cause::unreadable;
    default:
        return io::Cause::bad_input;
    }
}

} // namespace

io::Refusal refusal_for(Fault fault, std::string message) {
    return {cause_of(fault), std::move(message), {}, 0, io::Stream::err};
}

io::Refusal refusal_for(Fault fault, std::string message, std::string path, int error) {
    // An input's reason: the way out that explain_failure offers is for an output's directory.
    return {cause_of(fault), std::move(message), std::move(path),
            error,           io::Stream::err,    io::Reason::alone};
}

} // namespace sample_rules
