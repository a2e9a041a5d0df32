// The compile driver: options, the score, the outputs, and the all-or-nothing write of the
// song. Nothing reaches the ROM image or out/spc/ unless the whole score compiled and fits.
#include "scorewright/scorewright.h"

#include "scorewright/print.h"
#include "scorewright/report.h"

#include "formats/cli.h"
#include "formats/file_io.h"
#include "formats/output_file.h"

#include <climits>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>

namespace scorewright {

namespace {

constexpr int kFatal = -1;
constexpr int kSyntaxErrorStatus = 1;
// No real score comes near this; a larger file is refused before it is read.
constexpr std::int64_t kMaxScoreBytes = std::int64_t{64} << 20;

constexpr const char* kUsage =
    "\nWarning: Backup your files before proceeding.\nUsage:\nscorewright [options]\n"
    "Options:-m, --mml_file <path>   Input MML file path.\n"
    "-r, --rom_file <path>   ROM file path.\n"
    "-I, --instrument_table_offset <number>   Instrument table offset in the rom.\n"
    "-d, --drum_table_offset <number>   Drum set table offset in the rom, optional.\n"
    "-S, --spc_table_offset <number>   SPC tale offset in the rom.\n"
    "-o, --spc_offset <number>   Position of the spc data you want to put at.\n"
    "-i, --spc_index <number>   SPC index in the rom.\n"
    "-f, --individual_file  Output as files.\n";

struct OptionSpec {
    std::string_view short_name; // empty when there is only the long form
    std::string_view long_name;
    std::optional<std::string> Settings::*path; // a path option, or
    std::int32_t Settings::*number;             // a number option, or
    bool Settings::*flag;                       // a flag, or none: --help or --version
    const char* missing;
};

constexpr OptionSpec kOptions[] = {
    {"-m", "--mml_file", &Settings::mml_file, nullptr, nullptr, "\nMissing MML file after '%s'.\n"},
    {"-r", "--rom_file", &Settings::rom_file, nullptr, nullptr, "\nMissing rom file after '%s'.\n"},
    {"-I", "--instrument_table_offset", nullptr, &Settings::instrument_table_offset, nullptr,
     "\nMissing instrument table offset after '%s'.\n"},
    {"-d", "--drum_table_offset", nullptr, &Settings::drum_table_offset, nullptr,
     "\nMissing drum set table offset after '%s'.\n"},
    {"-S", "--spc_table_offset", nullptr, &Settings::spc_table_offset, nullptr,
     "\nMissing SPC table offset after '%s'.\n"},
    {"-o", "--spc_offset", nullptr, &Settings::spc_offset, nullptr,
     "\nMissing SPC offset after '%s'.\n"},
    {"-i", "--spc_index", nullptr, &Settings::spc_index, nullptr,
     "\nMissing SPC indexffset after '%s'.\n"},
    {"-f", "--individual_file", nullptr, nullptr, &Settings::individual_file, nullptr},
    {"-v", "--verbose", nullptr, nullptr, &Settings::verbose, nullptr},
    {"-n", "--dry-run", nullptr, nullptr, &Settings::dry_run, nullptr},
    {"", "--help", nullptr, nullptr, nullptr, nullptr},
    {"", "--version", nullptr, nullptr, nullptr, nullptr},
};

// Whether to go on after the command line: --help and --version answer and end the run.
enum class CommandLine { run, answered, refused };

// Checked in this order once the options are read.
struct Requirement {
    bool (*met)(const Settings&);
    const char* message;
};
constexpr Requirement kRequirements[] = {
    {[](const Settings& s) { return s.mml_file.has_value(); }, "\nMML file is not specified!\n"},
    {[](const Settings& s) { return s.rom_file.has_value(); }, "\nROM file is not specified!\n"},
    {[](const Settings& s) { return s.spc_table_offset >= 0; },
     "\nSPC table offset is not specified!\n"},
    {[](const Settings& s) { return s.instrument_table_offset >= 0; },
     "\nInstrument table offset is not specified!\n"},
    {[](const Settings& s) { return s.spc_offset >= 0; }, "\nSPC offset is not specified!\n"},
    {[](const Settings& s) { return s.spc_index >= 0; }, "\nSPC index is not specified!\n"},
};

const OptionSpec* find_option(std::string_view arg) {
    for (const auto& option : kOptions)
        if ((!option.short_name.empty() && arg == option.short_name) || arg == option.long_name)
            return &option;
    return nullptr;
}

// Reads every option in order, printing why when the command line is refused.
CommandLine read_options(std::span<const std::string> args, Settings& s, std::ostream& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* option = find_option(args[i]);
        if (option == nullptr) {
            print(out, "\nUnkonwn option: '%s'.\n", args[i].c_str());
            return CommandLine::refused;
        }
        auto request = formats::info_request(option->long_name);
        if (auto text = formats::info_text(request, "scorewright", help_text())) {
            out << *text;
            return CommandLine::answered;
        }
        if (option->flag != nullptr) {
            s.*(option->flag) = true;
            continue;
        }
        if (i + 1 == args.size()) {
            print(out, option->missing, args[i].c_str());
            return CommandLine::refused;
        }
        const std::string& value = args[++i];
        if (option->path != nullptr) {
            s.*(option->path) = value;
        } else if (auto number = formats::option_number(value)) {
            s.*(option->number) = option->number == &Settings::spc_index ? *number & 0xFF : *number;
        } else {
            print(out, "\nInvalid number '%s' after '%s'.\n", value.c_str(), args[i - 1].c_str());
            return CommandLine::refused;
        }
    }
    s.verbose = s.verbose || s.dry_run; // a dry run reports as --verbose does
    return CommandLine::run;
}

// In individual-file mode the song's files have fixed names and every offset is 0.
void settle_individual_mode(Settings& s) {
    if (!s.individual_file) return;
    s.rom_file = formats::song_base_name(static_cast<unsigned>(s.spc_index));
    s.spc_offset = s.instrument_table_offset = s.drum_table_offset = s.spc_table_offset = 0;
}

bool validate(const Settings& s, std::ostream& out) {
    for (const auto& requirement : kRequirements) {
        if (!requirement.met(s)) {
            out << requirement.message;
            return false;
        }
    }
    return true;
}

// The score ends at its first NUL; what follows it is never compiled, and is worth a word.
void warn_after_nul(const std::string& text, std::ostream& err) {
    std::size_t nul = text.find('\0');
    if (nul == std::string::npos || nul + 1 == text.size()) return;
    int line = 1;
    std::size_t origin = 0; // where column 1 is, as the tokenizer counts
    for (std::size_t i = 0; i < nul; ++i) {
        if (text[i] == '\n' || text[i] == '\f') ++line;
        if (text[i] == '\n' || text[i] == '\r') origin = i + 1;
    }
    print(err,
          "Warning: the score ends at the NUL byte at line %d, col %zu; the text after it is "
          "ignored.\n",
          line, nul - origin + 1);
}

std::optional<std::string> load_score(const std::string& path, std::ostream& out) {
    formats::File file = formats::File::open(path, "rb");
    if (!file) {
        print(out, "\nFailed to load MML file '%s'!\n", path.c_str());
        return std::nullopt;
    }
    auto size = file.size();
    if (size && *size > kMaxScoreBytes && file.is_regular()) {
        print(out, "\nMML file '%s' is larger than 64 MiB (%lld bytes), the most a score may be!\n",
              path.c_str(), static_cast<long long>(kMaxScoreBytes));
        return std::nullopt;
    }
    std::string text;
    if (size && *size < INT_MAX) {
        try {
            text.reserve(static_cast<std::size_t>(*size) + kLookahead); // kept by the Compiler
            text.resize(static_cast<std::size_t>(*size));
        } catch (const std::bad_alloc&) {
            print(out, "\nFailed to allocate %d-byte MML file buffer!\n", int(*size + 1));
            return std::nullopt;
        }
    }
    auto bytes = std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (!size || *size >= INT_MAX || !file.seek(0) || file.read(bytes) != bytes.size()) {
        print(out, "\nFailed to read from MML file '%s'!\n", path.c_str());
        return std::nullopt;
    }
    return text;
}

// The three files of individual-file mode, created (as temporaries) before the compile so
// that an unusable out/spc/ is reported first. The lock on out/spc/ keeps two runs from
// mixing their sets of files; it is declared first so that it is let go last.
struct SongFiles {
    std::optional<formats::DirectoryLock> lock;
    formats::PendingFile fp;
    formats::PendingFile fp_ins;
    formats::PendingFile fp_dru;
};

// Takes the lock and removes what a killed run for the same song left behind.
void lock_song_directory(SongFiles& files, const std::string& base, std::ostream& err) {
    std::filesystem::path path(base);
    std::string dir = path.parent_path().string(), name = path.filename().string();
    files.lock.emplace(dir, &err);
    formats::remove_leftovers(dir, [&](std::string_view target) {
        return target == name || target == name + ".instrument" || target == name + ".drum";
    });
}

bool open_song_files(SongFiles& files, const std::string& base, std::ostream& out,
                     std::ostream& err) {
    lock_song_directory(files, base, err);
    constexpr auto kDurable = formats::PendingFile::Sync::durable;
    if (!files.fp_ins.create(base + ".instrument", kDurable)) {
        print(out, "Unable to open instrument file '%s'!", files.fp_ins.target().c_str());
        return false;
    }
    if (!files.fp_dru.create(base + ".drum", kDurable)) {
        print(out, "Unable to open drum set file '%s'!", files.fp_dru.target().c_str());
        return false;
    }
    if (!files.fp.create(base, kDurable)) {
        print(out, "Unable to open rom/output file '%s'!", base.c_str());
        return false;
    }
    return true;
}

bool open_rom(formats::ImageUpdate& rom, const std::string& path, formats::ImageUpdate::Mode mode,
              std::ostream& out, std::ostream& err) {
    switch (rom.open(path, mode, &err)) {
    case formats::ImageUpdate::Opened::ok:
        return true;
    case formats::ImageUpdate::Opened::hard_linked:
        print(out,
              "\nROM file '%s' has more than one hard link; copy it to a file of its own first!\n",
              path.c_str());
        return false;
    case formats::ImageUpdate::Opened::foreign_owner:
        print(out,
              "\nROM file '%s' belongs to another user; copy it to a file of your own first!\n",
              path.c_str());
        return false;
    case formats::ImageUpdate::Opened::cannot_open:
        break;
    }
    print(out, "Unable to open rom/output file '%s'!", path.c_str());
    return false;
}

int write_failure(const std::string& path, std::ostream& out) {
    print(out, "\nUnable to write file '%s'!\n", path.c_str());
    return kFatal;
}

int write_song_files(SongFiles& files, const Compiler& c, std::ostream& out) {
    struct Part {
        formats::PendingFile& file;
        std::span<const std::uint8_t> bytes;
    };
    const Part parts[] = {
        {files.fp, c.block}, {files.fp_ins, c.instrument_record}, {files.fp_dru, c.drum_record}};
    for (const auto& part : parts)
        if (!part.file.write(part.bytes) || !part.file.finish())
            return write_failure(part.file.target(), out);
    // The three land together: a failed rename puts the old set back.
    formats::PendingFile* const set[] = {&files.fp, &files.fp_ins, &files.fp_dru};
    if (auto failed = formats::publish_set(set, true))
        return write_failure(set[*failed]->target(), out);
    return 0;
}

int write_rom(formats::ImageUpdate& rom, const Compiler& c, const Settings& s, std::ostream& out) {
    auto outcome = rom.replace(coalesce(rom_writes(c, s)));
    switch (outcome.status) {
    case formats::ImageUpdate::Replaced::ok:
        return 0;
    case formats::ImageUpdate::Replaced::not_flushed:
        print(out, "\nthe image was replaced, but the change could not be flushed to disk: %s\n",
              std::strerror(outcome.error));
        return kFatal;
    case formats::ImageUpdate::Replaced::failed:
        break;
    }
    return write_failure(*s.rom_file, out);
}

// Compiles the loaded score and, when it compiled and fits, writes it out.
int compile_and_write(Compiler& c, const Settings& s, formats::ImageUpdate& rom, SongFiles& files) {
    if (compile_song(c) != 0) {
        if (s.verbose) report_syntax_error(c);
        return kSyntaxErrorStatus;
    }
    std::optional<std::int64_t> image_size;
    if (!s.individual_file) {
        image_size = rom.size();
        if (!image_size) return write_failure(*s.rom_file, c.out);
    }
    if (auto why = misfit(c, s, image_size)) {
        c.out << *why;
        return kFatal;
    }
    if (s.dry_run) {
        report_song(c, s, false);
        return 0;
    }
    c.print("\nWriting SPC header bytes...\n");
    int status =
        s.individual_file ? write_song_files(files, c, c.out) : write_rom(rom, c, s, c.out);
    if (status == 0 && s.verbose) report_song(c, s, true);
    return status;
}

// Opens the outputs, or in a dry run checks that they would open.
// A dry run makes the same checks and prints the same messages, but creates, locks and
// removes nothing.
bool open_outputs(const Settings& s, formats::ImageUpdate& rom, SongFiles& files, std::ostream& out,
                  std::ostream& err) {
    if (s.individual_file)
        return s.dry_run ? check_song_files(s, out) : open_song_files(files, *s.rom_file, out, err);
    using Mode = formats::ImageUpdate::Mode;
    return open_rom(rom, *s.rom_file, s.dry_run ? Mode::probe : Mode::update, out, err);
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        out << kUsage;
        return 0;
    }
    Settings s;
    CommandLine command_line = read_options(args, s, out);
    if (command_line != CommandLine::run) return command_line == CommandLine::answered ? 0 : kFatal;
    settle_individual_mode(s);
    if (!validate(s, out)) return kFatal;
    auto score = load_score(*s.mml_file, out);
    if (!score) return kFatal;
    warn_after_nul(*score, err);

    SongFiles files;
    formats::ImageUpdate rom; // locked from here to its replacement
    if (!open_outputs(s, rom, files, out, err)) {
        if (s.verbose) report_open_failure(s, out);
        return kFatal;
    }
    Compiler c(out, std::move(*score));
    return compile_and_write(c, s, rom, files);
}

} // namespace scorewright
