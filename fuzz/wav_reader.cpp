// The WAV reader on arbitrary bytes: it must never read outside the input, must return
// samples only with an ok status, never more than the input holds, and whatever it accepts
// must come back unchanged through the toolkit's own WAV writer.
#include "fuzz/fuzz_support.h"

#include "formats/wav.h"

#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    formats::WavSamples wav = formats::read_wav(std::span(data, size));
    if (wav.status != formats::WavStatus::ok) {
        FUZZ_CHECK(wav.samples.empty());
        return 0;
    }
    FUZZ_CHECK(wav.samples.size() * formats::kWavBytesPerSample <= size);
    auto file = formats::make_wav_file(wav.samples);
    FUZZ_CHECK(file.size() ==
               formats::kWavHeaderSize + wav.samples.size() * formats::kWavBytesPerSample);
    formats::WavSamples again = formats::read_wav(file);
    FUZZ_CHECK(again.status == formats::WavStatus::ok && again.samples == wav.samples);
    return 0;
}
