// What every fuzz target shares: a check that stops the run on a broken property (libFuzzer
// then keeps the input), a stream that swallows progress messages, and a private working
// directory for the programs that write files relative to it.
#pragma once

#include "formats/brr_dsp.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace fuzz {

[[noreturn]] void fail(const char* condition, const char* file, int line);

// Not assert(): it must hold in optimised builds too.
#define FUZZ_CHECK(condition)                                                                      \
    do {                                                                                           \
        if (!(condition)) ::fuzz::fail(#condition, __FILE__, __LINE__);                            \
    } while (0)

// Discards everything written to it, without formatting work beyond the caller's own.
class NullBuffer : public std::streambuf {
  protected:
    int overflow(int ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

class NullStream : public std::ostream {
  public:
    NullStream() : std::ostream(&buffer_) {}

  private:
    NullBuffer buffer_;
};

// Makes a fresh directory, with out/spc/ and out/sample/ in it, the working directory of this
// process, and removes it at exit. Each fuzzing process gets its own, so parallel jobs never
// see each other's files. Crash artifacts go wherever -artifact_prefix says, so give it an
// absolute path.
void enter_private_directory();

// Empties a directory and leaves it in place.
void empty_directory(const std::filesystem::path& dir);

// The summed squared error of the plain encoder's output on these samples, as the console's
// chip decodes it: the bar the quality encoder must clear on whole blocks.
std::int64_t plain_encoder_error(const std::vector<std::int16_t>& samples);

// Whether a decoded 15-bit value after this history makes the DSP's interpolation at pitch
// 0x1000 wrap: the first three products of the output whose newest tap meets it leave 16 bits.
bool interpolation_wraps(const formats::DspHistory& history, std::int32_t value);

// True when no sample goes past half scale. The quality encoders' values then stay within a
// step (at most 4,096) of the input, far from where the interpolation could wrap, so they
// refuse nothing and can be held to the plain encoder's error.
bool within_half_scale(const std::vector<std::int16_t>& samples);

std::vector<std::uint8_t> read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t size);
inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    write_file(path, bytes.data(), bytes.size());
}

} // namespace fuzz
