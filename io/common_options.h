// The rows that several programs' tables hold, written once: each program names only its own
// help text where its meaning is its own, and where the value goes in its settings.
#pragma once

#include "io/option_table.h"

#include <cstdint>
#include <string_view>

namespace io {

// The longest --wait: a day.
inline constexpr std::int32_t kMaxWaitSeconds = 86400;

// Answered by the runner (io/program_main.h); they set nothing.
constexpr OptionDoc help_option(std::string_view help = "print this help and exit") {
    return {.short_name = "-h", .long_name = "--help", .help = help};
}
constexpr OptionDoc version_option() {
    return {.long_name = "--version", .help = "print the version and exit"};
}

constexpr OptionDoc quiet_option(std::string_view help) {
    return {.long_name = "--quiet", .help = help};
}

constexpr OptionDoc verbose_option(std::string_view help) {
    return {.short_name = "-v", .long_name = "--verbose", .help = help};
}

// Every check of a real run, and its report, but nothing written.
constexpr OptionDoc dry_run_option(std::string_view help) {
    return {.short_name = "-n", .long_name = "--dry-run", .help = help, .aliases = "--dry_run"};
}

// How long a run waits for another run's lock before it refuses.
constexpr OptionDoc
wait_option(std::string_view help = "wait this long for another run's lock (60)") {
    return {.long_name = "--wait",
            .value = "SECONDS",
            .help = help,
            .kind = ValueKind::number,
            .min = 0,
            .max = kMaxWaitSeconds};
}

} // namespace io
