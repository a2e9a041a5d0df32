#include "sample_codec/codec_options.h"

#include "formats/cli.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace sample_codec {

namespace {

// One option word: whether a value follows it, and how it sets the options (false for a
// value it does not take).
template <class Options> struct OptionRule {
    std::string_view name;
    bool takes_value;
    bool (*apply)(Options& options, std::string_view value);
};

// --pitch plays through the interpolation, which the DSP's decoding feeds.
bool set_pitch(ThawOptions& options, std::string_view value) {
    auto number = formats::option_number(value);
    if (!number || *number < std::int32_t(kMinPitch) || *number > std::int32_t(kMaxPitch))
        return false;
    options.pitch = static_cast<std::uint32_t>(*number);
    return options.dsp = options.interpolate = true;
}

const std::array<OptionRule<ThawOptions>, 4> kThawRules = {{
    {"--dsp", false, [](ThawOptions& o, std::string_view) { return o.dsp = true; }},
    {"--interpolate", false,
     [](ThawOptions& o, std::string_view) { return o.dsp = o.interpolate = true; }},
    {"--pitch", true, set_pitch},
    {"--report", false, [](ThawOptions& o, std::string_view) { return o.report = true; }},
}};

bool set_rate(PressOptions& options, std::string_view value) {
    auto number = formats::option_number(value);
    if (!number || *number < std::int32_t(kMinSampleRate) || *number > std::int32_t(kMaxSampleRate))
        return false;
    options.rate = static_cast<std::uint32_t>(*number);
    return true;
}

bool set_loop(PressOptions& options, std::string_view value) {
    auto number = formats::option_number(value);
    if (!number || *number < 0) return false;
    options.loop = static_cast<std::size_t>(*number);
    return true;
}

const std::array<OptionRule<PressOptions>, 6> kPressRules = {{
    {"--quality", false, [](PressOptions& o, std::string_view) { return o.quality = true; }},
    {"--as-heard", false, [](PressOptions& o, std::string_view) { return o.as_heard = true; }},
    {"-q", false, [](PressOptions& o, std::string_view) { return o.quality = true; }},
    {"--rate", true, set_rate},
    {"--loop", true, set_loop},
    {"--report", false, [](PressOptions& o, std::string_view) { return o.report = true; }},
}};

// options: { option-word [value] } ; stops at the first word that is no option
template <class Options, std::size_t N>
ParsedOptions<Options> parse_options(std::span<const std::string> args,
                                     const std::array<OptionRule<Options>, N>& rules) {
    ParsedOptions<Options> parsed;
    std::size_t at = 0;
    while (at < args.size()) {
        auto rule = std::find_if(rules.begin(), rules.end(),
                                 [&](const auto& r) { return r.name == args[at]; });
        if (rule == rules.end()) break;
        ++at;
        std::string_view value;
        if (rule->takes_value) {
            parsed.option = rule->name;
            if (at == args.size()) {
                parsed.status = OptionStatus::missing_value;
                return parsed;
            }
            value = args[at++];
        }
        if (!rule->apply(parsed.options, value)) {
            parsed.status = OptionStatus::bad_value;
            parsed.value = value;
            return parsed;
        }
    }
    parsed.first_path = at;
    return parsed;
}

} // namespace

ParsedOptions<ThawOptions> parse_thaw_options(std::span<const std::string> args) {
    return parse_options(args, kThawRules);
}

ParsedOptions<PressOptions> parse_press_options(std::span<const std::string> args) {
    return parse_options(args, kPressRules);
}

const char* const kThawHelp =
    "Usage: blockthaw [--dsp] [--interpolate] [--pitch P] [--report] INPUT.brr\n"
    "                 OUTPUT.wav\n"
    "Decodes a BRR sample file (a 2-byte length prefix, then 9-byte blocks) into a\n"
    "WAV file: 16-bit mono PCM at 32,000 samples per second.\n"
    "\n"
    "Options, before the paths:\n"
    "  --dsp          decode as the console's sound chip does (its 15-bit wrap, its\n"
    "                 filters, ranges 13 to 15); each sample is twice the chip's\n"
    "                 value\n"
    "  --interpolate  write what the console plays: the chip's decoding through its\n"
    "                 four-tap Gaussian interpolation (its 16-bit wrap and clamp\n"
    "                 included), 32,000 samples per second; implies --dsp\n"
    "  --pitch P      play at pitch P, 1 to 0x3FFF (the DSP's pitch register; the\n"
    "                 default 0x1000 plays one decoded sample per output sample);\n"
    "                 implies --interpolate\n"
    "  --report       print the samples and blocks decoded, the blocks per filter,\n"
    "                 the last block's flags, how far the console's decoding is from\n"
    "                 the plain one, and how it sounds interpolated at pitch 0x1000\n"
    "  --help         print this text (as the only argument)\n"
    "  --version      print the version (as the only argument)\n"
    "\n"
    "Example:\n"
    "  blockthaw --interpolate --pitch 0x0800 out/sample/01 sample01.wav\n"
    "\n"
    "More: the toolkit's README.md, section \"blockthaw\".\n";

const char* const kPressHelp =
    "Usage: blockpress [-q | --as-heard] [--rate HZ] [--loop SAMPLE] [--report]\n"
    "                  INPUT.wav [OUTPUT.brr]\n"
    "Encodes a 16-bit mono PCM WAV file into a BRR sample file; without OUTPUT.brr\n"
    "the output is INPUT.wav.brr. At most 58,240 samples are encoded. With -q,\n"
    "--as-heard or --rate the input may be any file that libsndfile reads (WAV of any\n"
    "sample format, FLAC, AIFF, Ogg Vorbis, ...): its channels are mixed down to mono\n"
    "by their mean and its samples rounded to 16 bits, as standard error then says.\n"
    "\n"
    "Options, before the paths:\n"
    "  -q, --quality  choose filter, range and every value of each block so that\n"
    "                 the console's decoding comes closest to the input; keeps every\n"
    "                 sample\n"
    "  --as-heard     the same, but so that what the console plays (the decoding\n"
    "                 through its Gaussian interpolation) comes closest: the stream\n"
    "                 is deliberately pre-emphasised, so it sounds brighter decoded\n"
    "                 without the interpolation; the gain is exact at pitch 0x1000\n"
    "                 Neither makes the interpolation wrap.\n"
    "  --rate HZ      resample the input to HZ samples per second first (1000 to\n"
    "                 384000)\n"
    "  --loop SAMPLE  loop back to this sample (counted after resampling): the start\n"
    "                 is padded with silence so that it begins a block, the last\n"
    "                 block gets the loop flag, and the loop block's byte offset is\n"
    "                 printed\n"
    "  --report       print the samples and blocks, the SNR and the largest error as\n"
    "                 the console decodes the result, the blocks per filter, and the\n"
    "                 SNR, largest error and wraps as it plays it at pitch 0x1000\n"
    "  --help         print this text (as the only argument)\n"
    "  --version      print the version (as the only argument)\n"
    "\n"
    "Example:\n"
    "  blockpress --as-heard --rate 32000 --loop 1200 --report voice.flac voice.brr\n"
    "\n"
    "More: the toolkit's README.md, section \"blockpress\".\n";

} // namespace sample_codec
