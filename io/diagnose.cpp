/*
 * Words a file failure as one line of text, which the printing variant writes to the caller's
 * stream and follows with a mkdir hint when the parent directory is missing.
 */
#include "io/diagnose.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace io {

namespace {

// The directory a path names its file in, when that directory does not exist.
std::string missing_directory(std::string_view path) {
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::error_code ec;
    // A bare file name has no parent to create, and a check that itself fails gives no hint.
    if (dir.empty() || std::filesystem::exists(dir, ec) || ec) return {};
    return dir.string();
}

} // namespace

std::string failure_text(std::string_view program, std::string_view path, int error) {
    // Zero means that no errno is known.
    return std::string(program) + ": " + std::string(path) + ": " +
           (error != 0 ? std::strerror(error) : "failed") + '\n';
}

void explain_failure(std::ostream& err, std::string_view program, std::string_view path,
                     int error) {
    err << failure_text(program, path, error);
    // ENOENT can also mean that only the file is missing; the directory then exists and no hint
    // follows.
    if (error != ENOENT) return;
    std::string dir = missing_directory(path);
    if (!dir.empty()) err << program << ": create " << dir << "/ first: mkdir -p " << dir << '\n';
}

void warn(std::ostream& err, std::string_view program, std::string_view text) {
    err << program << ": warning: " << text << '\n';
}

} // namespace io
