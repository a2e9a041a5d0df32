// How the compiler's errors, warnings and notes are shown, as the command line chose.
#pragma once

namespace score {

enum class DiagnosticFormat { text, json };
enum class WarningMode { all, error, none }; // -W: warnings shown, failing the compile, or not

struct DiagnosticSettings {
    DiagnosticFormat format = DiagnosticFormat::text;
    WarningMode warnings = WarningMode::all;
};

} // namespace score
