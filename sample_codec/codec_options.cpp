/*
 * Turns the command lines of blockthaw and blockpress into option structs and builds the
 * documentation of both programs from the same tables. A table row pairs an io::OptionDoc with a
 * function that stores the value. make_doc copies the rows into a ProgramDoc,
 * io::read_command_line reads the arguments against that doc, and parse_options uses the row
 * number it gets back to find the function in the table. Table and doc therefore have to agree row
 * for row. The docs are built once, on first use, and then shared by parsing and by callers that
 * print them.
 */
#include "sample_codec/codec_options.h"

#include "io/cli.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

namespace sample_codec {

namespace {

using io::Complete;

// One row of a program's table: what it is, and how it sets the options once the command
// line has read and checked its value. Operands and the options every program has set nothing
// here.
template <class Options> struct OptionRule {
    io::OptionDoc doc;
    // Stays null for rows that set no option, such as the paths and --help; parse_options tests
    // for that before it calls.
    void (*apply)(Options& options, const io::GivenOption& given) = nullptr;
};

// --pitch plays through the interpolation, which the DSP's decoding feeds.
void set_pitch(ThawOptions& options, const io::GivenOption& given) {
    // The dereference relies on the row being of kind number. Its bounds, 1 to 0x3FFF, keep the
    // conversion from signed to unsigned exact.
    options.pitch = static_cast<std::uint32_t>(*given.number);
    // Both flags are set because interpolation needs the DSP's decoding. No setter clears them, so
    // --pitch 0x0800 gives pitch 2048 with dsp and interpolate true, wherever --dsp stands on the
    // line.
    options.dsp = options.interpolate = true;
}

// The voice's settings play through the interpolation too.
template <auto Member> void set_voice_number(ThawOptions& options, const io::GivenOption& given) {
    using Value = typename std::remove_reference_t<decltype(options.*Member)>::value_type;
    // Value is the type inside the optional: 32 bits for loop, 16 for adsr, 8 for gain. The
    // maximum in the option's row must fit it, since the cast would silently cut a larger number:
    // 0x1FF would become 0xFF in gain. Storing 0 still fills the optional, so --gain 0 differs
    // from no --gain.
    options.*Member = static_cast<Value>(*given.number);
    options.dsp = options.interpolate = true;
}

// Keeps the text as typed, with no conversion to a number here, so whoever uses seconds or key_off
// has to parse it and check its range. An option that was not given leaves the optional empty.
template <auto Member> void set_voice_text(ThawOptions& options, const io::GivenOption& given) {
    options.*Member = given.value;
    options.dsp = options.interpolate = true;
}

// Builds a row for a number from 0 to max that has no short form. --pitch starts at 1, so its rows
// are spelled out in full instead.
constexpr io::OptionDoc number_row(std::string_view name, std::string_view value,
                                   std::string_view help, std::int32_t max) {
    // The values are positional and must follow the member order of io::OptionDoc; the last two
    // are the lowest and highest number accepted.
    return {"", name, value, Complete::none, help, {}, false, io::ValueKind::number, {}, 0, max};
}

// Builds a row whose value is taken as text. The kind is path, so the setter reads given.value and
// not given.number, and the row carries no bounds.
constexpr io::OptionDoc text_row(std::string_view name, std::string_view value,
                                 std::string_view help) {
    return {"", name, value, Complete::none, help, {}, false, io::ValueKind::path};
}

// The encoder aims at a pitch only where it aims at what is heard.
void set_press_pitch(PressOptions& options, const io::GivenOption& given) {
    // As in set_pitch, the row's kind and bounds make the dereference and the cast valid.
    options.pitch = static_cast<std::uint32_t>(*given.number);
    // quality is left as it is, so -q --pitch 0x2000 ends with both quality and as_heard true.
    options.as_heard = true;
}

// This row and the next two stand in both tables. blockpress already uses -q for --quality, so
// --quiet has only its long form. That name must match the one parse_options looks up.
constexpr io::OptionDoc kQuiet = {"", "--quiet", "", Complete::none,
                                  "no progress messages; errors and warnings still show"};
constexpr io::OptionDoc kHelp = {"-h", "--help", "", Complete::none, "print this text and exit"};
constexpr io::OptionDoc kVersion = {"", "--version", "", Complete::none,
                                    "print the version and exit"};

// The order of the rows is the order in the doc, and a row's position is the number by which
// parse_options finds its setter. Rows can be added or moved freely because both uses read this
// one table. The two paths come first, with empty option names and no setter. --loop-header and
// --report set only their own flag and, unlike the voice settings, do not turn on interpolation.
const OptionRule<ThawOptions> kThawRules[] = {
    {{"", "", "INPUT.brr", Complete::brr, "the BRR sample file to decode"}},
    {{"", "", "OUTPUT.wav", Complete::output, "the WAV file to write"}},
    {{"", "--dsp", "", Complete::none,
      "decode as the console's sound chip does (its 15-bit wrap, its\nfilters, ranges 13 to "
      "15); each sample is twice the chip's\nvalue"},
     [](ThawOptions& o, const io::GivenOption&) { o.dsp = true; }},
    {{"", "--interpolate", "", Complete::none,
      "write what the console plays: the chip's decoding through its\nfour-tap Gaussian "
      "interpolation (its 16-bit wrap and clamp\nincluded), 32,000 samples per second; "
      "implies --dsp"},
     [](ThawOptions& o, const io::GivenOption&) { o.dsp = o.interpolate = true; }},
    {{"",
      "--pitch",
      "P",
      Complete::none,
      "play at pitch P, 1 to 0x3FFF (the DSP's pitch register; the\ndefault 0x1000 plays one "
      "decoded sample per output sample);\nimplies --interpolate",
      {},
      false,
      io::ValueKind::number,
      {},
      std::int32_t(kMinPitch),
      std::int32_t(kMaxPitch)},
     set_pitch},
    {number_row("--loop", "BYTES",
                "a looping sample (its last block has the end and loop flags)\nloops back to "
                "the block at this byte offset of its blocks;\nthe default is the .loop file "
                "beside INPUT.brr, else 0;\nimplies --interpolate",
                0xFFFF),
     set_voice_number<&ThawOptions::loop>},
    {number_row("--adsr", "WORD",
                "apply the DSP's ADSR envelope of this word (low byte ADSR1,\nhigh byte "
                "ADSR2); the default is the .ADSR file beside\nINPUT.brr; implies --interpolate",
                0xFFFF),
     set_voice_number<&ThawOptions::adsr>},
    {number_row("--gain", "BYTE",
                "apply the DSP's GAIN envelope of this byte (used where the\nADSR word's bit 7 "
                "is clear); implies --interpolate",
                0xFF),
     set_voice_number<&ThawOptions::gain>},
    {text_row("--seconds", "S",
              "render S seconds (0 to 36000); a sample that does not loop\nstill ends where "
              "the console silences it; without it a\nlooping sample plays once and its loop "
              "once more;\nimplies --interpolate"),
     set_voice_text<&ThawOptions::seconds>},
    {text_row("--key-off", "S",
              "key the voice off S seconds after key-on (0 to 36000): its\nenvelope is "
              "released as the DSP releases it; needs an\nenvelope; implies --interpolate"),
     set_voice_text<&ThawOptions::key_off>},
    {{"", "--loop-header", "", Complete::none,
      "INPUT.brr is in the loop-header form: its first word is the\nloop point in bytes, not "
      "the length; it is the loop that\n--interpolate plays, in place of the .loop file"},
     [](ThawOptions& o, const io::GivenOption&) { o.loop_header = true; }},
    {{"", "--report", "", Complete::none,
      "print the samples and blocks decoded, the blocks per filter,\nthe last block's flags, "
      "how far the console's decoding is from\nthe plain one, and how it sounds interpolated "
      "at pitch 0x1000"},
     [](ThawOptions& o, const io::GivenOption&) { o.report = true; }},
    {kQuiet},
    {kHelp},
    {kVersion},
};

void set_rate(PressOptions& options, const io::GivenOption& given) {
    // The row's bounds, kMinSampleRate to kMaxSampleRate, keep the number positive, so the cast
    // cannot wrap.
    options.rate = static_cast<std::uint32_t>(*given.number);
}

void set_loop(PressOptions& options, const io::GivenOption& given) {
    // The row's lower bound of 0 matters here: a negative number would turn into a huge index.
    // Sample 0 is a valid loop start and differs from an empty optional, which means no loop.
    options.loop = static_cast<std::size_t>(*given.number);
}

// -q and --as-heard set separate flags, and giving one does not clear the other. No row sets
// any_audio, so parsing leaves it at its default, false.
const OptionRule<PressOptions> kPressRules[] = {
    {{"", "", "INPUT.wav", Complete::audio, "the sound to encode"}},
    {{"", "", "OUTPUT.brr", Complete::output, "the BRR sample file to write (INPUT.wav.brr)"}},
    {{"-q", "--quality", "", Complete::none,
      "choose filter, range and every value of each block so that\nthe console's decoding "
      "comes closest to the input; keeps every\nsample"},
     [](PressOptions& o, const io::GivenOption&) { o.quality = true; }},
    {{"", "--as-heard", "", Complete::none,
      "the same, but so that what the console plays (the decoding\nthrough its Gaussian "
      "interpolation) comes closest: the stream\nis deliberately pre-emphasised, so it sounds "
      "brighter decoded\nwithout the interpolation; the gain is exact at pitch 0x1000\n"
      "Neither makes the interpolation wrap."},
     [](PressOptions& o, const io::GivenOption&) { o.as_heard = true; }},
    {{"",
      "--pitch",
      "P",
      Complete::none,
      "aim at what the console plays at pitch P, 1 to 0x3FFF (the\nDSP's pitch register; "
      "default 0x1000): above 0x1000 the\ntreble that the pitch would fold back is left out; "
      "implies\n--as-heard",
      {},
      false,
      io::ValueKind::number,
      {},
      std::int32_t(kMinPitch),
      std::int32_t(kMaxPitch)},
     set_press_pitch},
    {{"",
      "--rate",
      "HZ",
      Complete::choices,
      "resample the input to HZ samples per second first (1000 to\n384000)",
      "32000 16000 8000",
      false,
      io::ValueKind::number,
      {},
      std::int32_t(kMinSampleRate),
      std::int32_t(kMaxSampleRate)},
     set_rate},
    {{"",
      "--loop",
      "SAMPLE",
      Complete::none,
      "loop back to this sample (counted after resampling): the start\nis padded with silence "
      "so that it begins a block, the last\nblock gets the loop flag, and the loop block's "
      "byte offset is\nprinted and written beside the output as OUTPUT.brr.loop",
      {},
      false,
      io::ValueKind::number,
      {},
      0},
     set_loop},
    {{"", "--loop-header", "", Complete::none,
      "write the loop-header form: the first word is the loop point\nin bytes (0 without "
      "--loop), not the length; no .loop file\nis written beside it"},
     [](PressOptions& o, const io::GivenOption&) { o.loop_header = true; }},
    {{"", "--report", "", Complete::none,
      "print the samples and blocks, the SNR and the largest error as\nthe console decodes the "
      "result, the blocks per filter, and the\nSNR, largest error and wraps as it plays it at "
      "pitch 0x1000"},
     [](PressOptions& o, const io::GivenOption&) { o.report = true; }},
    {kQuiet},
    {kHelp},
    {kVersion},
};

// Takes the doc by value and completes the copy with the table's rows. The doc must come in with
// an empty option list: then rule k lands at options[k], which is what lets parse_options use one
// index for both. Rows already in the list would shift every setter by their number.
template <class Options, std::size_t N>
io::ProgramDoc make_doc(const OptionRule<Options> (&rules)[N], io::ProgramDoc doc) {
    for (const auto& rule : rules) doc.options.push_back(rule.doc);
    // Both programs get the same column, whatever the doc passed in holds.
    doc.column = 17;
    return doc;
}

// { option [value] | path }: the options in order, each applied as it comes.
template <class Options, std::size_t N>
ParsedOptions<Options> parse_options(std::span<const std::string> args,
                                     const OptionRule<Options> (&rules)[N],
                                     const io::ProgramDoc& doc) {
    // Starts from the defaults in the option struct, so an option that is not given keeps its
    // default: pitch stays 0x1000 and the optionals stay empty.
    ParsedOptions<Options> parsed;
    // hyphen_kept lets an unknown word that begins with a hyphen remain a path, and later_wins
    // lets an option be repeated.
    parsed.line =
        io::read_command_line(args, doc, {io::Operands::hyphen_kept, io::Repeats::later_wins});
    // A later value overwrites an earlier one, so --pitch 1 --pitch 2 leaves pitch 2. Order
    // matters only for such repeats, since different options store different values and the flags
    // they share are only ever set to true.
    for (const io::GivenOption& given : parsed.line.options)
        if (rules[given.row].apply != nullptr) rules[given.row].apply(parsed.options, given);
    // quiet belongs to ParsedOptions and not to the program's own options, so no setter can reach
    // it and it is looked up by name.
    parsed.quiet = parsed.line.given("--quiet");
    return parsed;
}

// --adsr and --gain are shown as alternatives, yet they fill separate optionals, and with both
// given both are filled. The help of --gain tells which one counts then: bit 7 of the ADSR word
// decides.
constexpr std::string_view kThawUsage =
    "Usage: blockthaw [--dsp] [--interpolate] [--pitch P] [--loop BYTES]\n"
    "                 [--adsr WORD | --gain BYTE] [--seconds S] [--key-off S]\n"
    "                 [--loop-header] [--report] INPUT.brr OUTPUT.wav\n";
// The last line ends in a colon because it leads into the list of options, which comes from the
// table and not from this text.
constexpr std::string_view kThawDescription =
    "Decodes a BRR sample file (a 2-byte length prefix, then 9-byte blocks) into a\n"
    "WAV file: 16-bit mono PCM at 32,000 samples per second.\n"
    "\n"
    "Options may stand before or after the paths; -- ends them:\n";
// Pitch 0x0800 is half of 0x1000, so the example advances half a decoded sample per output sample
// and sounds an octave lower.
constexpr std::string_view kThawEpilogue =
    "\n"
    "Example:\n"
    "  blockthaw --interpolate --pitch 0x0800 out/sample/01 sample01.wav\n"
    "\n"
    "More: the toolkit's README.md, section \"blockthaw\".\n";
// At 9 bytes a block, 4,096 blocks are 36,864 bytes after the 2-byte prefix, and at 16 samples a
// block they decode to 65,536 samples.
constexpr std::string_view kThawFiles =
    "INPUT.brr is only read, no further than the 4,096 blocks decoded; with --interpolate its\n"
    "loop point and ADSR word are read from INPUT.brr.loop and INPUT.brr.ADSR when they are\n"
    "there (2 bytes each, little-endian). OUTPUT.wav is written into a temporary file beside\n"
    "it, a piece at a time, flushed to the disk and renamed over the old file, so a failed or\n"
    "killed run never leaves a cut or emptied file.\n";

constexpr std::string_view kPressUsage =
    "Usage: blockpress [-q | --as-heard] [--rate HZ] [--loop SAMPLE] [--loop-header]\n"
    "                  [--report] INPUT.wav [OUTPUT.brr]\n";
// The limit of 58,240 samples is 3,640 blocks of 16 samples, or 32,760 bytes of blocks without the
// prefix word.
constexpr std::string_view kPressDescription =
    "Encodes a 16-bit mono PCM WAV file into a BRR sample file; without OUTPUT.brr\n"
    "the output is INPUT.wav.brr. At most 58,240 samples are encoded. With -q,\n"
    "--as-heard or --rate the input may be any file that libsndfile reads (WAV of any\n"
    "sample format, FLAC, AIFF, Ogg Vorbis, ...): its channels are mixed down to mono\n"
    "by their mean and its samples rounded to 16 bits, as standard error then says.\n"
    "\n"
    "Options may stand before or after the paths; -- ends them:\n";
// The loop start in the example is 75 x 16, so it already begins a block and needs no padding. It
// counts samples at 32,000 per second, the rate after resampling, which puts it 37.5 ms into the
// sound.
constexpr std::string_view kPressEpilogue =
    "\n"
    "Example:\n"
    "  blockpress --as-heard --rate 32000 --loop 1200 --report voice.flac voice.brr\n"
    "\n"
    "More: the toolkit's README.md, section \"blockpress\".\n";
constexpr std::string_view kPressFiles =
    "INPUT.wav is only read, no further than the samples encoded; with -q, --as-heard or --rate\n"
    "it may be any sound file that libsndfile reads. OUTPUT.brr (without it INPUT.wav.brr) is\n"
    "written whole into a temporary file beside it, flushed to the disk and renamed over the\n"
    "old file, so a failed or killed run never leaves a cut or emptied file. With --loop the\n"
    "loop word goes the same way into OUTPUT.brr.loop, 2 bytes, as samplewright reads it.\n";

} // namespace

// The local static is built on the first call and lives until the program ends, so callers may
// keep the reference. Later calls return the same object.
const io::ProgramDoc& thaw_doc() {
    // The empty braces in the middle are the option list, left for make_doc to fill.
    static const io::ProgramDoc doc =
        make_doc(kThawRules, {"blockthaw",
                              "decode a BRR sample file into a WAV file",
                              kThawUsage,
                              kThawDescription,
                              {},
                              kThawEpilogue,
                              0,
                              false,
                              Complete::file,
                              kThawFiles});
    return doc;
}

// Works as thaw_doc does, with the table and texts of blockpress.
const io::ProgramDoc& press_doc() {
    static const io::ProgramDoc doc =
        make_doc(kPressRules, {"blockpress",
                               "encode a WAV file into a BRR sample file",
                               kPressUsage,
                               kPressDescription,
                               {},
                               kPressEpilogue,
                               0,
                               false,
                               Complete::wav,
                               kPressFiles});
    return doc;
}

// The table and the doc must belong to the same program. The compiler would accept press_doc()
// here, but row 2 is --dsp in one table and --quality in the other, so the wrong setters would
// run.
ParsedOptions<ThawOptions> parse_thaw_options(std::span<const std::string> args) {
    return parse_options(args, kThawRules, thaw_doc());
}

ParsedOptions<PressOptions> parse_press_options(std::span<const std::string> args) {
    return parse_options(args, kPressRules, press_doc());
}

} // namespace sample_codec
