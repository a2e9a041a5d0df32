#include "soundtrack/options.h"

#include "io/cli.h"
#include "io/command_line.h"
#include "io/common_options.h"
#include "io/text_format.h"

#include <string_view>

namespace soundtrack {

namespace {

constexpr std::string_view kHelpUsage =
    "Usage: soundtrack export ROM DIR [--force] [--loop-header]\n"
    "       soundtrack build MANIFEST -r ROM [-n] [-v] "
    "[--patch FILE]\n"
    "       soundtrack undo MANIFEST -r ROM\n";
constexpr std::string_view kHelpDescription =
    "export writes every song of a ROM image as a score (DIR/songs/NN.mml), every\n"
    "sample as a BRR file and a WAV file to listen to (DIR/samples/NN.brr, NN.wav),\n"
    "and DIR/soundtrack.toml, the manifest that names them with their places and\n"
    "words. build compiles every song the manifest names, takes its samples, places\n"
    "each one (where it is while it fits, else in the manifest's free ranges) and\n"
    "writes them all in one update of the image, or into a patch that makes it.\n"
    "Beside the manifest a build into the image keeps a ledger of the places it\n"
    "wrote (soundtrack.ledger) and a patch back to the image before it; undo\n"
    "applies the last such patch and steps the ledger back (the last 10 builds).\n"
    "\n";
constexpr std::string_view kHelpEpilogue =
    "\n"
    "Manifest keys (numbers may be hexadecimal, 0x7F10; files are relative to the\n"
    "manifest's folder):\n"
    "  free = [\"A-B\", ...]     offsets the build may fill, A and B included\n"
    "  [[song]] index     the SPC index, 0 to 0xFF\n"
    "  [[song]] file      the score (.mml)\n"
    "  [[song]] offset    file offset of its block, or \"auto\" (the build's)\n"
    "  [[song]] volume    the volume word\n"
    "  [[sample]] number  1 to 0x3E\n"
    "  [[sample]] file    a BRR sample file, or a sound file (.wav, .flac)\n"
    "  [[sample]] offset  file offset of the sample, or \"auto\"\n"
    "  [[sample]] loop    loop start in samples, 16 to a block; \"none\"\n"
    "  [[sample]] loop_word  instead of loop: the loop word in bytes\n"
    "  [[sample]] pitch   the pitch correction word\n"
    "  [[sample]] adsr    the ADSR word\n"
    "  [[sample]] form    of a BRR file: \"length\" or \"loop-header\"\n"
    "  [[sample]] mode    of a sound file: \"default\", \"quality\", \"as-heard\"\n"
    "  [[sample]] rate    of a sound file: Hz to resample to, 1000 to 384000\n"
    "\n"
    "Exit status: 0 on success, 1 when a score has a syntax error, 255 when the run\n"
    "is refused; the image is then unchanged.\n"
    "\n"
    "Example:\n"
    "  soundtrack export game.rom music\n"
    "  soundtrack build music/soundtrack.toml -r game.rom --patch music.bps\n"
    "  soundtrack undo music/soundtrack.toml -r game.rom\n"
    "\n"
    "More: README.md, section \"A whole soundtrack\".\n";
constexpr std::string_view kManFiles =
    "export creates DIR and its songs/ and samples/ folders and writes each file whole or not\n"
    "at all. build never changes the image in place: a copy with every song, sample, table\n"
    "entry and word applied is written beside it, flushed and renamed over it, under the same\n"
    "lock as scorewright and samplewright take, so a failed or killed build leaves the image\n"
    "as it was. With --patch the image is only read. A build into the image writes\n"
    "MANIFEST's folder's soundtrack.ledger and soundtrack.undo-NNNN.bps beside their places\n"
    "and renames them in just after the image, under a lock on the folder; undo does the same\n"
    "and removes the patch it applied.\n";

using io::Complete;
using io::ValueKind;

const io::OptionRow<Settings> kOptions[] = {
    {{.value = "COMMAND",
      .complete = Complete::choices,
      .help = "export, build or undo",
      .choices = "export build undo"}},
    {{.short_name = "-r",
      .long_name = "--rom-file",
      .value = "PATH",
      .complete = Complete::rom,
      .help = "build, undo: the ROM image, replaced by its updated\ncopy",
      .kind = ValueKind::path},
     io::to<&Settings::rom_file>},
    // Without the older spelling --dry_run that the other programs read.
    {{.short_name = "-n",
      .long_name = "--dry-run",
      .help = "build: check and place everything, print what\nchanges, write nothing"},
     io::to<&Settings::dry_run>},
    {io::verbose_option("build: print the whole plan (after the update)"),
     io::to<&Settings::verbose>},
    {{.long_name = "--patch",
      .value = "FILE",
      .complete = Complete::output,
      .help = "build: leave the image alone and write FILE.bps or\nFILE.ips, the patch that "
              "turns it into the result",
      .kind = ValueKind::path},
     io::to<&Settings::patch>},
    {{.long_name = "--force", .help = "export: write into a DIR that already holds files"},
     io::to<&Settings::force>},
    {{.long_name = "--loop-header",
      .help = "export: write each samples/NN.brr in the loop-header\nform (its first word is "
              "the loop point in bytes, not\nthe length)"},
     io::to<&Settings::loop_header>},
    {io::quiet_option("build: no line naming each sound file as its\nencoding starts (printed "
                      "only on a terminal)"),
     io::to<&Settings::quiet>},
    {io::help_option()},
    {io::version_option()},
};

io::Refusal refuse(std::string message) {
    return io::refusal(io::Cause::command_line, std::move(message), io::Stream::err);
}

// COMMAND and its operands: export ROM DIR, build MANIFEST or undo MANIFEST.
io::Expected<void> read_operands(const io::CommandLine& line, Settings& s) {
    const auto& words = line.operands;
    if (words.empty()) return refuse("soundtrack: no command given: export, build or undo\n");
    std::size_t wanted = 0;
    if (words[0] == "export") {
        s.command = Command::export_music;
        wanted = 3;
    } else if (words[0] == "build" || words[0] == "undo") {
        s.command = words[0] == "build" ? Command::build : Command::undo;
        wanted = 2;
    } else {
        return refuse(io::format("soundtrack: unknown command '%s': export, build or undo\n",
                                 words[0].c_str()));
    }
    if (words.size() != wanted)
        return refuse(s.command == Command::export_music
                          ? "soundtrack: export takes a ROM image and a folder: export ROM DIR\n"
                      : s.command == Command::build
                          ? "soundtrack: build takes one manifest: build MANIFEST -r ROM\n"
                          : "soundtrack: undo takes one manifest: undo MANIFEST -r ROM\n");
    if (s.command == Command::export_music) {
        s.rom_file = words[1];
        s.folder = words[2];
    } else {
        s.manifest = words[1];
    }
    return {};
}

io::Expected<void> check_options(const Settings& s, const io::CommandLine& line) {
    bool build = s.command == Command::build, undo = s.command == Command::undo;
    for (std::string_view only_build : {"--rom-file", "--dry-run", "--verbose", "--patch"})
        if (!build && line.given(only_build) && !(undo && only_build == "--rom-file"))
            return refuse(io::format("soundtrack: %s is an option of build\n",
                                     line.last(only_build)->typed.c_str()));
    for (std::string_view only_export : {"--force", "--loop-header"})
        if (s.command != Command::export_music && line.given(only_export))
            return refuse(io::format("soundtrack: %s is an option of export\n",
                                     std::string(only_export).c_str()));
    if (build && s.rom_file.empty()) return refuse("soundtrack: build needs the image: -r ROM\n");
    if (undo && s.rom_file.empty()) return refuse("soundtrack: undo needs the image: -r ROM\n");
    if (s.patch && !s.patch->ends_with(".bps") && !s.patch->ends_with(".ips"))
        return refuse(io::format("soundtrack: '%s': a patch file is named FILE.bps or FILE.ips\n",
                                 s.patch->c_str()));
    return {};
}

} // namespace

const io::ProgramDoc& program_doc() {
    static const io::ProgramDoc doc{"soundtrack",
                                    "export a SNES ROM image's music to a folder and build it back",
                                    kHelpUsage,
                                    kHelpDescription,
                                    io::docs_of(kOptions),
                                    kHelpEpilogue,
                                    24,
                                    false,
                                    Complete::file,
                                    kManFiles};
    return doc;
}

std::span<const io::OptionRow<Settings>> option_rows() {
    return kOptions;
}

io::Expected<void> check_command_line(const io::CommandLine& line, Settings& s) {
    if (auto read = read_operands(line, s); !read) return read;
    return check_options(s, line);
}

} // namespace soundtrack
