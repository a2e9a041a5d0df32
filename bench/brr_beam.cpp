// What the quality encoder's search width buys: encodes one WAV clip with the simple search
// and with every beam width the encoder offers, decodes each result as the console does, and
// prints one line per search: its name, the SNR in dB, the largest error and the CPU time in
// ms. bench/brr-quality --widths runs it over the corpus.
#include "formats/brr_dsp.h"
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

template <typename Encode> Measured measure(std::span<const std::int16_t> clip, Encode encode) {
    std::clock_t start = std::clock();
    std::vector<std::uint8_t> blocks = encode(clip).blocks;
    double cpu_ms = 1000.0 * double(std::clock() - start) / CLOCKS_PER_SEC;
    std::vector<std::int16_t> decoded = formats::decode_brr_dsp(blocks);
    double signal = 0, noise = 0;
    long largest = 0;
    for (std::size_t i = 0; i < clip.size() && i < decoded.size(); ++i) {
        long error = long{clip[i]} - long{decoded[i]};
        signal += double(clip[i]) * clip[i];
        noise += double(error) * double(error);
        largest = std::max(largest, std::labs(error));
    }
    return {10 * std::log10(signal / noise), largest, cpu_ms};
}

void print(const std::string& name, const Measured& m) {
    std::printf("%s %.4f %ld %.2f\n", name.c_str(), m.snr_db, m.largest_error, m.cpu_ms);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: brr_beam CLIP.wav\n");
        return 2;
    }
    io::File file = io::File::open(argv[1], "rb");
    formats::WavSamples wav;
    if (file) wav = formats::read_wav(file, kMaxSamples * 2);
    if (!file || wav.status != formats::WavStatus::ok || wav.samples.empty()) {
        std::fprintf(stderr, "brr_beam: %s is no 16-bit mono WAV file with samples\n", argv[1]);
        return 1;
    }
    print("simple",
          measure(wav.samples, [](auto clip) { return formats::encode_brr_full_search(clip); }));
    for (formats::BeamWidths widths : formats::beam_widths_offered()) {
        print(std::to_string(widths.blocks) + "x" + std::to_string(widths.values),
              measure(wav.samples,
                      [widths](auto clip) { return formats::encode_brr_beam(clip, widths); }));
    }
    return 0;
}
