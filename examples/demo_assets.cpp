// Makes the demo's raw material: an instrument sound to encode, and a blank ROM image of the
// layout the extractor reads, with room for songs and samples.
//
//   demo_assets tone OUT.wav            a decaying 440 Hz tone, 16-bit mono
//   demo_assets rom OUT.rom SONG_COUNT  a 1 MiB image whose 62 samples are one short
//                                       silence; samples and songs go in later
//   demo_assets apply-bps PATCH IN OUT  IN with a BPS patch applied, its checksums checked
#include "tests/support/patch_apply.h"
#include "tests/support/rom_image.h"

#include "formats/brr.h"
#include "formats/wav.h"
#include "io/file_io.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr double kSampleRate = 32000.0;
constexpr double kPitch = 440.0;
constexpr int kToneSamples = 8000; // a quarter of a second
constexpr double kPeak = 24000.0;
constexpr double kDecayPerSecond = 6.0;
constexpr double kPi = 3.14159265358979323846;

constexpr std::uint32_t kSilenceOffset = 0x7F000;
constexpr int kSampleCount = 62;

bool write_file(const std::string& path, std::span<const std::uint8_t> bytes) {
    io::File file = io::File::open(path, "wb");
    bool written = file && file.write(bytes);
    return file.close() && written;
}

// s(n) = peak * e^(-decay * t) * sin(2 pi f t), t = n / rate
int make_tone(const std::string& path) {
    std::vector<std::int16_t> samples(kToneSamples);
    for (int n = 0; n < kToneSamples; ++n) {
        double t = n / kSampleRate;
        double level = kPeak * std::exp(-kDecayPerSecond * t) * std::sin(2 * kPi * kPitch * t);
        samples[n] = static_cast<std::int16_t>(std::lround(level));
    }
    return write_file(path, formats::make_wav_file(samples)) ? 0 : 1;
}

int make_rom(const std::string& path, int song_count) {
    // One silent block with the end flag: 16 zero samples.
    const std::vector<std::uint8_t> silence = {9, 0, formats::kBrrEndFlag, 0, 0, 0, 0, 0, 0, 0, 0};
    support::RomImage image;
    image.song_count(static_cast<std::uint8_t>(song_count));
    for (int j = 0; j < kSampleCount; ++j) image.sample(j, kSilenceOffset, silence);
    return image.write(path) ? 0 : 1;
}

int apply_bps(const std::string& patch, const std::string& in, const std::string& out) {
    io::WholeBytes patch_bytes = io::read_whole_bytes(patch);
    io::WholeBytes source = io::read_whole_bytes(in);
    if (!patch_bytes.bytes || !source.bytes) {
        std::fputs("demo_assets: cannot read the patch or the image\n", stderr);
        return 1;
    }
    auto patched = test_support::apply_bps(*patch_bytes.bytes, *source.bytes);
    if (!patched) {
        std::fputs("demo_assets: the patch does not apply to the image\n", stderr);
        return 1;
    }
    return write_file(out, *patched) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "tone") return make_tone(args[1]);
    if (args.size() == 3 && args[0] == "rom") return make_rom(args[1], std::atoi(argv[3]));
    if (args.size() == 4 && args[0] == "apply-bps") return apply_bps(args[1], args[2], args[3]);
    std::fputs("usage: demo_assets tone OUT.wav | demo_assets rom OUT.rom SONG_COUNT | "
               "demo_assets apply-bps PATCH IN OUT\n",
               stderr);
    return 2;
}
