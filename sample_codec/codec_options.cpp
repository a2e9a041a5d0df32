/*
 * Describes the command lines of blockthaw and blockpress as two tables, whose rows join an
 * option's name, help text and limits to the setter that stores its value. The same rows drive the
 * parsing and, through make_doc, the option list of the help text, so a changed row changes both.
 * thaw_rows and press_rows lend the tables to the programs, thaw_doc and press_doc wrap them in
 * the surrounding prose, and the two parse functions turn arguments into settings. Conflicts
 * between options, such as --loop with --loop-header or --pitch with --note, are left to
 * blockthaw's run.
 */
#include "sample_codec/codec_options.h"

#include "io/cli.h"
#include "io/common_options.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace sample_codec {

namespace {

using io::Complete;
using io::OptionRow;

// A row for a number from 0 to max. The maximum keeps the value within the field it fills: 0xFFFF
// for the 16-bit loop and ADSR words, 0xFF for the GAIN byte.
constexpr io::OptionDoc number_row(std::string_view name, std::string_view value,
                                   std::string_view help, std::int32_t max) {
    // The fields are filled by position, so a field inserted into io::OptionDoc before the last
    // one used here shifts the values after it.
    return {"", name, value, Complete::none, help, {}, false, io::ValueKind::number, {}, 0, max};
}

// A row whose value is kept as typed, for notes and times. blockthaw interprets it only when it
// plans the voice: samples_of turns "--key-off 1.5" into 48000 samples at 32,000 per second and
// refuses text that is no number, and note_pitch refuses a bad note name.
constexpr io::OptionDoc text_row(std::string_view name, std::string_view value,
                                 std::string_view help) {
    return {"", name, value, Complete::none, help, {}, false, io::ValueKind::path};
}

// Shared by both tables, whose rows differ only in the settings struct that the setter writes to.
constexpr io::OptionDoc kQuiet =
    io::quiet_option("no progress messages; errors and warnings still show");
// The tables list this row without a setter, since help leaves nothing in the settings.
constexpr io::OptionDoc kHelp = io::help_option("print this text and exit");

// --pitch and the voice's settings play through the interpolation, which the DSP's decoding
// feeds: each sets those two as well.
template <auto Member>
constexpr io::Setter<ThawOptions> kVoice =
    io::to<Member, &ThawOptions::dsp, &ThawOptions::interpolate>;

const OptionRow<ThawOptions> kThawRules[] = {
    {{"", "", "INPUT.brr", Complete::brr, "the BRR sample file to decode"}},
    {{"", "", "OUTPUT.wav", Complete::output, "the WAV file to write"}},
    {{"", "--dsp", "", Complete::none,
      "decode as the console's sound chip does (its 15-bit wrap, its\nfilters, ranges 13 to "
      "15); each sample is twice the chip's\nvalue"},
     io::to<&ThawOptions::dsp>},
    {{"", "--interpolate", "", Complete::none,
      "write what the console plays: the chip's decoding through its\nfour-tap Gaussian "
      "interpolation (its 16-bit wrap and clamp\nincluded), 32,000 samples per second; "
      "implies --dsp"},
     io::to<&ThawOptions::dsp, &ThawOptions::interpolate>},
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
     io::to<&ThawOptions::pitch, &ThawOptions::pitch_given, &ThawOptions::dsp,
            &ThawOptions::interpolate>},
    {text_row("--note", "NOTE",
              "play at the pitch soundtrack play gives NOTE (o4c, o3a+):\nthe sample's pitch "
              "word (the .pitch file beside INPUT.brr,\nelse 0x1000) at the reference note, "
              "equal-tempered from\nthere; not with --pitch; implies --interpolate"),
     kVoice<&ThawOptions::note>},
    {text_row("--reference-note", "NOTE",
              "the note at which a sample plays at its pitch word, for\n--note (default o4c, as "
              "soundtrack play assumes)"),
     kVoice<&ThawOptions::reference_note>},
    {number_row("--loop", "BYTES",
                "a looping sample (its last block has the end and loop flags)\nloops back to "
                "the block at this byte offset of its blocks;\nthe default is the .loop file "
                "beside INPUT.brr, else 0;\nimplies --interpolate",
                0xFFFF),
     kVoice<&ThawOptions::loop>},
    {number_row("--adsr", "WORD",
                "apply the DSP's ADSR envelope of this word (low byte ADSR1,\nhigh byte "
                "ADSR2); the default is the .ADSR file beside\nINPUT.brr; implies --interpolate",
                0xFFFF),
     kVoice<&ThawOptions::adsr>},
    {number_row("--gain", "BYTE",
                "apply the DSP's GAIN envelope of this byte (used where the\nADSR word's bit 7 "
                "is clear); implies --interpolate",
                0xFF),
     kVoice<&ThawOptions::gain>},
    {text_row("--seconds", "S",
              "render S seconds (0 to 36000); a sample that does not loop\nstill ends where "
              "the console silences it; without it a\nlooping sample plays once and its loop "
              "once more;\nimplies --interpolate"),
     kVoice<&ThawOptions::seconds>},
    {text_row("--key-off", "S",
              "key the voice off S seconds after key-on (0 to 36000): its\nenvelope is "
              "released as the DSP releases it; needs an\nenvelope; implies --interpolate"),
     kVoice<&ThawOptions::key_off>},
    {{"", "--loop-header", "", Complete::none,
      "INPUT.brr is in the loop-header form: its first word is the\nloop point in bytes, not "
      "the length; it is the loop that\n--interpolate plays, in place of the .loop file"},
     io::to<&ThawOptions::loop_header>},
    {{"", "--report", "", Complete::none,
      "print the samples and blocks decoded, the blocks per filter,\nthe last block's flags, "
      "how far the console's decoding is from\nthe plain one, and how it sounds interpolated "
      "at pitch 0x1000;\nwith --interpolate also the pitch, envelope and loop it played"},
     io::to<&ThawOptions::report>},
    {kQuiet, io::to<&ThawOptions::quiet>},
    {kHelp},
    {io::version_option()},
};

// The encoder aims at a pitch, or at a range of them, only where it aims at what is heard.
void set_press_pitch(PressOptions& options, const io::GivenOption& given) {
    // A single pitch is treated as a range with equal ends, so that both forms share the
    // assignments below.
    io::NumberRange range{given.number.value_or(0), given.number.value_or(0)};
    // No parsed number means that the value was typed as LO-HI. The dereference needs text that
    // parses as a range, so this setter must not be called with anything else.
    if (!given.number) range = *io::option_number_range(given.value);
    options.pitch = static_cast<std::uint32_t>(range.low);
    // Options are applied as they come, so a repeated --pitch must clear the earlier top: after
    // "--pitch 0x0800-0x2000 --pitch 0x1000" only 0x1000 is aimed at.
    options.top_pitch.reset();
    // The top is set only for a real range: 0x0800-0x2000 gives pitch 0x0800 and top_pitch 0x2000,
    // while 0x1000-0x1000 counts as the single pitch 0x1000. blockpress's report relies on this:
    // with a top it measures both ends, and 0x1000 too if that lies between them.
    if (range.high > range.low) options.top_pitch = static_cast<std::uint32_t>(range.high);
    options.as_heard = true;
}

// --pitch needs a function of its own because one value fills two fields and switches on as_heard;
// the other settings are stored straight into their members. On the --rate row the three listed
// rates are suggestions for completion, while the limits accept the whole range from
// kMinSampleRate to kMaxSampleRate. --loop has a lower limit of 0 and names no upper one, as the
// sample's length is not known here.
const OptionRow<PressOptions> kPressRules[] = {
    {{"", "", "INPUT.wav", Complete::audio, "the sound to encode"}},
    {{"", "", "OUTPUT.brr", Complete::output, "the BRR sample file to write (INPUT.wav.brr)"}},
    {{"-q", "--quality", "", Complete::none,
      "choose filter, range and every value of each block so that\nthe console's decoding "
      "comes closest to the input; keeps every\nsample"},
     io::to_in<PressOptions, &PressOptions::quality>},
    {{"", "--as-heard", "", Complete::none,
      "the same, but so that what the console plays (the decoding\nthrough its Gaussian "
      "interpolation) comes closest: the stream\nis deliberately pre-emphasised, so it sounds "
      "brighter decoded\nwithout the interpolation; the gain is exact at pitch 0x1000\n"
      "Neither makes the interpolation wrap."},
     io::to_in<PressOptions, &PressOptions::as_heard>},
    {{"",
      "--pitch",
      "P|LO-HI",
      Complete::none,
      "aim at what the console plays at pitch P, 1 to 0x3FFF (the\nDSP's pitch register; "
      "default 0x1000): above 0x1000 the\ntreble that the pitch would fold back is left out; "
      "or at\nevery pitch from LO to HI, the notes a game plays it at\n(0x0800-0x2000: an "
      "octave down to an octave up); implies\n--as-heard",
      {},
      false,
      io::ValueKind::number,
      {},
      std::int32_t(kMinPitch),
      std::int32_t(kMaxPitch),
      nullptr,
      false,
      false,
      {},
      true},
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
     io::to_in<PressOptions, &PressOptions::rate>},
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
     io::to_in<PressOptions, &PressOptions::loop>},
    {{"", "--loop-exact", "", Complete::none,
      "refuse a loop whose length is no whole number of 16-sample\nblocks; without it such a "
      "loop is resampled (libsoxr) so that\nit is, and its end leads into its start"},
     io::to_in<PressOptions, &PressOptions::loop_exact>},
    {{"", "--loop-header", "", Complete::none,
      "write the loop-header form: the first word is the loop point\nin bytes (0 without "
      "--loop), not the length; no .loop file\nis written beside it"},
     io::to_in<PressOptions, &PressOptions::loop_header>},
    {{"", "--report", "", Complete::none,
      "print the samples and blocks, the SNR and the largest error as\nthe console decodes the "
      "result, the blocks per filter, and the\nSNR, largest error and wraps as its voice plays "
      "it at each\npitch aimed at, to its end (0x1000 without --pitch)"},
     io::to<&PressOptions::report>},
    {kQuiet, io::to<&PressOptions::quiet>},
    {kHelp},
    {io::version_option()},
};

// Completes a doc whose option list the caller left empty. Options is deduced from the span, so
// callers pass thaw_rows() or press_rows(); a bare array such as kThawRules would not match the
// parameter during deduction.
template <class Options>
io::ProgramDoc make_doc(std::span<const OptionRow<Options>> rows, io::ProgramDoc doc) {
    // Taken from the rows themselves, so the documented options cannot drift from those that are
    // parsed.
    doc.options = io::docs_of(rows);
    doc.column = 17;
    return doc;
}

// { option [value] | path }: the options in order, each applied as it comes.
template <class Options>
ParsedOptions<Options> parse_options(std::span<const std::string> args,
                                     std::span<const OptionRow<Options>> rows,
                                     const io::ProgramDoc& doc) {
    // The rows act twice here: doc already carries their descriptions, and rows adds the setters
    // that write into a fresh settings object.
    auto read = io::read_settings<Options>(args, doc, rows, kCodecGrammar);
    // Braced initialisers run left to right: the settings are copied, the line is moved out, and
    // quiet is then read from the settings, which that move does not touch.
    return {read.settings, std::move(read.line), read.settings.quiet};
}

// Part of the full help. A run with fewer than two paths prints the shorter kUsage of
// blockthaw.cpp instead.
constexpr std::string_view kThawUsage =
    "Usage: blockthaw [--dsp] [--interpolate] [--pitch P] [--loop BYTES]\n"
    "                 [--adsr WORD | --gain BYTE] [--seconds S] [--key-off S]\n"
    "                 [--loop-header] [--report] INPUT.brr OUTPUT.wav\n";
constexpr std::string_view kThawDescription =
    "Decodes a BRR sample file (a 2-byte length prefix, then 9-byte blocks) into a\n"
    "WAV file: 16-bit mono PCM at 32,000 samples per second.\n"
    "\n"
    "Options may stand before or after the paths; -- ends them:\n";
constexpr std::string_view kThawEpilogue =
    "\n"
    "Example:\n"
    "  blockthaw --interpolate --pitch 0x0800 out/sample/01 sample01.wav\n"
    "\n"
    "More: the toolkit's README.md, section \"blockthaw\".\n";
// The 4,096 is typed by hand and must follow formats::kBrrMaxDecodedBlocks. With the 2-byte prefix
// and 9-byte blocks it makes blockthaw's read limit 2 + 4,096 x 9 = 36,866 bytes.
constexpr std::string_view kThawFiles =
    "INPUT.brr is only read, no further than the 4,096 blocks decoded; with --interpolate its\n"
    "loop point and ADSR word are read from INPUT.brr.loop and INPUT.brr.ADSR when they are\n"
    "there (2 bytes each, little-endian). OUTPUT.wav is written into a temporary file beside\n"
    "it, a piece at a time, flushed to the disk and renamed over the old file, so a failed or\n"
    "killed run never leaves a cut or emptied file.\n";

constexpr std::string_view kPressUsage =
    "Usage: blockpress [-q | --as-heard] [--pitch P|LO-HI] [--rate HZ]\n"
    "                  [--loop SAMPLE [--loop-exact]] [--loop-header] [--report]\n"
    "                  INPUT.wav [OUTPUT.brr]\n";
// 58,240 samples are 3,640 blocks of 16, or 32,760 bytes of 9-byte blocks, so a block's byte
// offset fits the 16-bit loop word.
constexpr std::string_view kPressDescription =
    "Encodes a 16-bit mono PCM WAV file into a BRR sample file; without OUTPUT.brr\n"
    "the output is INPUT.wav.brr. At most 58,240 samples are encoded. With -q,\n"
    "--as-heard or --rate the input may be any file that libsndfile reads (WAV of any\n"
    "sample format, FLAC, AIFF, Ogg Vorbis, ...): its channels are mixed down to mono\n"
    "by their mean and its samples rounded to 16 bits, as standard error then says.\n"
    "\n"
    "Options may stand before or after the paths; -- ends them:\n";
constexpr std::string_view kPressEpilogue =
    "\n"
    "Example:\n"
    "  blockpress --as-heard --rate 32000 --loop 1200 --report voice.flac voice.brr\n"
    "\n"
    "More: the toolkit's README.md, section \"blockpress\".\n";
// blockpress replaces the two files one after the other, the sample first. With --loop-header it
// writes only the sample file, which then holds the loop word itself.
constexpr std::string_view kPressFiles =
    "INPUT.wav is only read, no further than the samples encoded; with -q, --as-heard or --rate\n"
    "it may be any sound file that libsndfile reads. OUTPUT.brr (without it INPUT.wav.brr) is\n"
    "written whole into a temporary file beside it, flushed to the disk and renamed over the\n"
    "old file, so a failed or killed run never leaves a cut or emptied file. With --loop the\n"
    "loop word goes the same way into OUTPUT.brr.loop, 2 bytes, as samplewright reads it.\n";

} // namespace

// The span only views the table, which lives as long as the program, so callers may keep it.
std::span<const io::OptionRow<ThawOptions>> thaw_rows() {
    return kThawRules;
}

std::span<const io::OptionRow<PressOptions>> press_rows() {
    return kPressRules;
}

// Built on the first call and kept, so the returned reference stays valid. The first empty braces
// hold the place of the options, which make_doc fills in.
const io::ProgramDoc& thaw_doc() {
    static const io::ProgramDoc doc =
        make_doc(thaw_rows(), {"blockthaw",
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

// Built once, like thaw_doc; blockpress also passes it to the command-line warnings of each run
// that names an input.
const io::ProgramDoc& press_doc() {
    static const io::ProgramDoc doc =
        make_doc(press_rows(), {"blockpress",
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

// Gives the settings without running the decoder. It uses the rows and grammar that blockthaw's
// program() uses, so a new option needs only its row in the table.
ParsedOptions<ThawOptions> parse_thaw_options(std::span<const std::string> args) {
    return parse_options(args, thaw_rows(), thaw_doc());
}

// The encoder's counterpart; a --pitch range arrives here already split into pitch and top_pitch.
ParsedOptions<PressOptions> parse_press_options(std::span<const std::string> args) {
    return parse_options(args, press_rows(), press_doc());
}

} // namespace sample_codec
