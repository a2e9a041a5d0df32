/*
 * Gives the fuzz targets a failing check, scratch files and reference figures for sample encoding.
 * A target that uses relative paths must enter the private directory first, because that call
 * changes the working directory. The file helpers check their own results, so a failed read or
 * write ends the run.
 */
#include "fuzz/fuzz_support.h"

#include "formats/brr_dsp_interpolate.h"

#include "formats/brr.h"
#include "formats/brr_dsp.h"
#include "io/file_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace fuzz {

namespace fs = std::filesystem;

void fail(const char* condition, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
    std::abort();
}

namespace {

fs::path& private_directory() {
    static fs::path dir;
    return dir;
}

void remove_private_directory() {
    std::error_code ignored;
    fs::remove_all(private_directory(), ignored);
}

} // namespace

void enter_private_directory() {
    // mkdtemp replaces the X characters in place, so the string then holds the real name.
    std::string pattern = (fs::temp_directory_path() / "toolkit-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    private_directory() = pattern;
    // The path is constructed before this registration, so at exit the handler runs before the
    // path is destroyed.
    std::atexit(remove_private_directory);
    fs::current_path(pattern);
    fs::create_directories("out/spc");
    fs::create_directories("out/sample");
}

bool interpolation_wraps(const formats::DspHistory& history, std::int32_t value) {
    return formats::partial_sum_wraps(formats::gaussian_partial_sum(
        formats::kUnitPitchTaps, 2 * history.p2, 2 * history.p1, 2 * value));
}

bool within_half_scale(const std::vector<std::int16_t>& samples) {
    constexpr int kHalfScale = 16384;
    // Both ends count as inside: 16384 passes, 16385 fails, and an empty vector passes.
    return std::all_of(samples.begin(), samples.end(),
                       [](std::int16_t s) { return s >= -kHalfScale && s <= kHalfScale; });
}

void empty_directory(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
    auto bytes = io::read_whole_bytes(path.string()).bytes;
    FUZZ_CHECK(bytes.has_value());
    return std::move(*bytes);
}

void write_file(const fs::path& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // Closing flushes buffered bytes, so the check below also sees late write errors.
    out.close();
    FUZZ_CHECK(out.good());
}

std::int64_t plain_encoder_error(const std::vector<std::int16_t>& samples) {
    auto file = formats::encode_brr(samples);
    auto decoded = formats::decode_brr_dsp(std::span(file).subspan(formats::kBrrPrefixSize));
    std::int64_t total = 0;
    // The samples must be at least as long as the decoded output, which sets the range.
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        // Widened first: a difference of 65535 squares to 4294836225, too big for 32 signed bits.
        std::int64_t error = std::int64_t{samples[i]} - decoded[i];
        total += error * error;
    }
    return total;
}

} // namespace fuzz
