/*
 * Turns the diagnostics a compile gathered into text lines or JSON objects, in the order they were
 * found, applying the warning mode to a copy of each so that the compiler's own list stays as it
 * was.
 */
#include "score/diagnostics.h"

#include "score/source_excerpt.h"

#include "io/json_writer.h"

#include <algorithm>

namespace score {

namespace {

// Indexed by the value of Severity, so the order here must follow that enum.
constexpr std::string_view kSeverityName[] = {"error", "warning", "note"};

std::string_view name_of(Severity severity) {
    return kSeverityName[static_cast<std::size_t>(severity)];
}

void write_text(std::ostream& err, std::string_view path, const Compiler& c, const Diagnostic& d) {
    err << path << ':' << d.pos.line << ':' << d.pos.col << ": " << name_of(d.severity) << ": "
        << d.message << '\n';
    // A negative offset means the place in the text is not known, so the message goes out without
    // an excerpt.
    if (d.pos.offset >= 0) err << source_excerpt(c, d.pos.line, d.pos.offset);
}

void write_json(std::ostream& err, std::string_view path, const Diagnostic& d) {
    io::JsonWriter json(err);
    json.begin_object(io::JsonWriter::Layout::compact)
        .member("file", path)
        .member("line", d.pos.line)
        .member("column", d.pos.col)
        .member("severity", name_of(d.severity))
        .member("message", d.message)
        .end_object();
    err << '\n';
}

// Under -W error a warning is an error, and says why, as compilers do.
Diagnostic as_shown(Diagnostic d, WarningMode mode) {
    if (d.severity != Severity::warning || mode != WarningMode::error) return d;
    d.severity = Severity::error;
    d.message += " [-W error]";
    return d;
}

} // namespace

// Counts the severities as stored, so the result is the same under every warning mode, even when
// the warnings are hidden or shown as errors.
int warning_count(const Compiler& c) {
    return int(std::count_if(c.diagnostics.begin(), c.diagnostics.end(),
                             [](const Diagnostic& d) { return d.severity == Severity::warning; }));
}

void write_diagnostics(std::ostream& err, std::string_view path, const Compiler& c,
                       const DiagnosticSettings& settings) {
    for (const Diagnostic& d : c.diagnostics) {
        // Only warnings are dropped here; a note that follows a dropped warning is still written.
        if (d.severity == Severity::warning && settings.warnings == WarningMode::none) continue;
        if (settings.format == DiagnosticFormat::json) {
            write_json(err, path, as_shown(d, settings.warnings));
        } else {
            write_text(err, path, c, as_shown(d, settings.warnings));
        }
    }
}

} // namespace score
