// What the quality encoder's search width buys: encodes one WAV clip with the simple search
// and with every beam width the encoder offers, decodes each result as the console does, and
// prints one line per search: its name, the SNR in dB, the largest error and the CPU time in
// ms. bench/brr-quality --widths runs it over the corpus. With --as-heard it measures what
// the console plays at pitch 0x1000 instead, for the as-heard encoder and the plain as-heard
// search it is held against (bench/brr-quality --plain).
#include "formats/brr_dsp.h"
#include "formats/brr_dsp_interpolate.h"
#include "formats/brr_quality.h"
#include "formats/wav.h"
#include "io/file_io.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

constexpr std::size_t kMaxSamples = 58240; // what blockpress encodes

struct Measured {
    double snr_db;
    long largest_error;
    double cpu_ms;
};

// The SNR of `out` against the clip, with out[i + delay] against clip[i], where both are.
Measured compare(std::span<const std::int16_t> clip, std::span<const std::int16_t> out,
                 long delay) {
    double signal = 0, noise = 0;
    long largest = 0;
    for (long i = 0; i < long(clip.size()); ++i) {
        long at = i + delay;
        if (at < 0 || at >= long(out.size())) continue;
        long error = long{clip[std::size_t(i)]} - long{out[std::size_t(at)]};
        signal += double(clip[std::size_t(i)]) * clip[std::size_t(i)];
        noise += double(error) * double(error);
        largest = std::max(largest, std::labs(error));
    }
    return {10 * std::log10(signal / noise), largest, 0};
}

constexpr long kMaxHeardDelay = 3;

template <typename Encode>
Measured measure(std::span<const std::int16_t> clip, Encode encode, bool as_heard) {
    std::clock_t start = std::clock();
    std::vector<std::uint8_t> blocks = encode(clip).blocks;
    double cpu_ms = 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
    std::vector<std::int16_t> decoded = formats::decode_brr_dsp(blocks);
    Measured best = compare(clip, decoded, 0);
    if (as_heard) {
        auto heard = formats::interpolate_dsp(decoded, 0x1000);
        best = compare(clip, heard, -kMaxHeardDelay);
        for (long delay = 1 - kMaxHeardDelay; delay <= kMaxHeardDelay; ++delay) {
            Measured m = compare(clip, heard, delay);
            if (m.snr_db > best.snr_db) best = m;
        }
    }
    best.cpu_ms = cpu_ms;
    return best;
}

void print(const std::string& name, const Measured& m) {
    std::printf("%s %.4f %ld %.2f\n", name.c_str(), m.snr_db, m.largest_error, m.cpu_ms);
}

} // namespace

int main(int argc, char** argv) {
    bool as_heard = argc == 3 && std::string(argv[1]) == "--as-heard";
    if (argc != 2 && !as_heard) {
        std::fprintf(stderr, "usage: brr_beam [--as-heard] CLIP.wav\n");
        return 2;
    }
    if (as_heard) ++argv;
    io::File file = io::File::open(argv[1], "rb");
    formats::WavSamples wav;
    if (file) wav = formats::read_wav(file, kMaxSamples * 2);
    if (!file || wav.status != formats::WavStatus::ok || wav.samples.empty()) {
        std::fprintf(stderr, "brr_beam: %s is no 16-bit mono WAV file with samples\n", argv[1]);
        return 1;
    }
    if (as_heard) {
        print("as-heard",
              measure(
                  wav.samples, [](auto clip) { return formats::encode_brr_as_heard(clip); }, true));
        print("plain",
              measure(
                  wav.samples, [](auto clip) { return formats::encode_brr_as_heard_plain(clip); },
                  true));
        return 0;
    }
    print("simple",
          measure(
              wav.samples, [](auto clip) { return formats::encode_brr_full_search(clip); }, false));
    for (formats::BeamWidths widths : formats::beam_widths_offered()) {
        print(std::to_string(widths.blocks) + "x" + std::to_string(widths.values),
              measure(
                  wav.samples,
                  [widths](auto clip) { return formats::encode_brr_beam(clip, widths); }, false));
    }
    return 0;
}
