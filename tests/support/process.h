// Runs one of the built programs as a user would: its own process, a working directory of
// the test's choosing, standard output captured, the exit status as the shell sees it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace support {

// Whether the programs under test are built with AddressSanitizer, whose shadow memory does not
// fit under an address-space limit (ulimit -v).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitized = true;
#else
inline constexpr bool kAddressSanitized = false;
#endif
#else
inline constexpr bool kAddressSanitized = false;
#endif

struct ProcessResult {
    int status = -1; // 0..255, or -1 when the process did not exit normally
    std::string out; // everything it printed on standard output
    std::string err; // and on standard error
};

// `file_size_limit`, when not 0, caps the size of every file the program writes (bytes), so
// that tests can make its writes fail the way a full disk does.
ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                          const std::filesystem::path& cwd, long file_size_limit = 0);

} // namespace support
