/*
 * Creates and removes scratch directories and moves whole files to and from memory byte for byte,
 * throwing on failure so that a test stops instead of comparing empty data.
 */
#include "tests/support/files.h"

#include "io/file_io.h"

#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace support {

TempDir::TempDir() {
    std::random_device entropy;
    auto base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto candidate = base / ("toolkit-test-" + std::to_string(entropy()));
        // Returns false if the name is already taken, which leads to another random name; other
        // errors throw at once.
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a scratch directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

Bytes read_bytes(const std::filesystem::path& path) {
    auto bytes = io::read_whole_bytes(path.string()).bytes;
    if (!bytes) throw std::runtime_error("cannot read " + path.string());
    return std::move(*bytes);
}

std::string read_text(const std::filesystem::path& path) {
    Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

void write_bytes(const std::filesystem::path& path, const Bytes& bytes) {
    // Truncating matters when a test replaces an exported file with a shorter one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // Also catches a failed open, since writing to an unopened stream sets its error state.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    write_bytes(path, Bytes(text.begin(), text.end()));
}

} // namespace support
