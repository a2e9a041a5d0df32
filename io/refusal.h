// Why a step of a run cannot go on, as one value: what kind of failure it is, the message the
// program prints for it, the file it is about and the errno of the very call that failed. A
// step returns its value or its Refusal (Expected); the run hands the first Refusal up to the
// one reporter, which prints it and turns it into the exit status.
#pragma once

#include "io/exit_status.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace io {

// The kinds of failure every program shares; a program that tells more apart keeps its own
// enum beside (samplewright's Fault).
enum class Cause : std::uint8_t {
    command_line, // an unknown option, a missing or bad value, a missing argument
    unreadable,   // an input cannot be opened or read
    unwritable,   // an output cannot be created or written
    bad_input,    // an input holds what the program cannot take
    syntax,       // scorewright: the score has a syntax error
    // The run's change is made (the image, an output or a folder replaced), but a step after
    // it failed: a script must not run it again as it would a refused run.
    after_change,
};

// Where a program prints its message: the programs' own messages go to standard output,
// the toolkit's diagnostics (and samplewright's refusals) to standard error.
enum class Stream : std::uint8_t { out, err };

// Whether the system's reason is followed by the way out for a file in a directory that
// does not exist ("create DIR/ first: mkdir -p DIR"), as io::explain_failure gives it.
enum class Reason : std::uint8_t { with_way_out, alone };

struct Refusal {
    Cause cause = Cause::bad_input;
    std::string message; // printed as it stands, line breaks included
    // The file the system's reason is about; empty: the message says all. A reason is given
    // for every path, "failed" when the call that failed left no errno.
    std::string path;
    int error = 0; // errno of the call that failed on path, taken at that call
    Stream stream = Stream::out;
    Reason reason = Reason::with_way_out;

    Refusal() = default;
    Refusal(Cause cause, std::string message, std::string path = {}, int error = 0,
            Stream stream = Stream::out, Reason reason = Reason::with_way_out)
        : cause(cause), message(std::move(message)), path(std::move(path)), error(error),
          stream(stream), reason(reason) {}
    // A program's own cause (samplewright's Fault): refusal_for(cause, message), found beside
    // that enum, says which shared cause it is and where the program prints it.
    template <class ProgramCause>
    requires(std::is_enum_v<ProgramCause> && !std::is_same_v<ProgramCause, Cause>)
        Refusal(ProgramCause cause, std::string message)
        : Refusal(refusal_for(cause, std::move(message))) {}

    bool operator==(const Refusal&) const = default;
    // The exit status it ends a run with.
    ExitStatus status() const {
        if (cause == Cause::syntax) return kSyntaxError;
        return cause == Cause::after_change ? kChangedThenFailed : kFatal;
    }
};

// A message of its own, on standard output unless said otherwise.
inline Refusal refusal(Cause cause, std::string text, Stream stream = Stream::out) {
    return {cause, std::move(text), {}, 0, stream};
}
// A message about a file, with the errno of the call that failed on it.
inline Refusal refusal(Cause cause, std::string text, std::string path, int error,
                       Stream stream = Stream::out) {
    return {cause, std::move(text), std::move(path), error, stream};
}

// A step's value, or the Refusal that says why there is none.
template <class T> class Expected {
  public:
    Expected(T value) : held_(std::move(value)) {}
    Expected(Refusal refusal) : held_(std::move(refusal)) {}

    explicit operator bool() const { return held_.index() == 0; }
    T& operator*() { return std::get<0>(held_); }
    const T& operator*() const { return std::get<0>(held_); }
    T* operator->() { return &std::get<0>(held_); }
    const T* operator->() const { return &std::get<0>(held_); }
    const Refusal& refusal() const { return std::get<1>(held_); }

  private:
    std::variant<T, Refusal> held_;
};

// A step that gives nothing but may be refused.
template <> class Expected<void> {
  public:
    Expected() = default;
    Expected(Refusal refusal) : refusal_(std::move(refusal)) {}

    explicit operator bool() const { return !refusal_; }
    const Refusal& refusal() const { return *refusal_; }

  private:
    std::optional<Refusal> refusal_;
};

// What a whole run comes to: the status it ends with, or the Refusal that ends it.
using Outcome = Expected<ExitStatus>;

// Prints the refusal (its text on its stream, then, when it names a path, the system's reason
// on standard error) and gives the exit status it ends the run with. program names the reason.
int report(const Refusal& refusal, std::string_view program, std::ostream& out, std::ostream& err);
// The status of a run that ended without a refusal; otherwise as above.
int report(const Outcome& outcome, std::string_view program, std::ostream& out, std::ostream& err);

} // namespace io
