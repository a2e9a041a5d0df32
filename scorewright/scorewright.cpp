// The compile driver: options, the score, then the target (the ROM image or out/spc/) opened,
// checked and written. Nothing reaches it unless the whole score compiled and fits.
#include "scorewright/scorewright.h"

#include "scorewright/print.h"
#include "scorewright/report.h"
#include "scorewright/target.h"

#include "formats/cli.h"
#include "formats/file_io.h"
#include "formats/game_layout.h"

#include <climits>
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
    {"-L", "--game-layout", nullptr, nullptr, &Settings::game_layout, nullptr},
    {"", "--force", nullptr, nullptr, &Settings::force, nullptr},
    {"", "--volume", nullptr, &Settings::volume, nullptr, "\nMissing volume after '%s'.\n"},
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

// The value of a path or number option; false after printing why it is refused.
bool read_value(const OptionSpec& option, const std::string& typed, const std::string& value,
                Settings& s, std::ostream& out) {
    if (option.path != nullptr) {
        s.*(option.path) = value;
        return true;
    }
    bool offset = option.number == &Settings::spc_offset;
    if (offset) s.same_offset = value == "same";
    if (offset && s.same_offset) {
        s.spc_offset = 0; // settled from the image's map once it is open
        return true;
    }
    auto number = formats::option_number(value);
    if (!number) {
        print(out, "\nInvalid number '%s' after '%s'.\n", value.c_str(), typed.c_str());
        return false;
    }
    if (option.number == &Settings::volume && (*number < 0 || *number > 0xFFFF)) {
        print(out, "\nThe volume after '%s' must be 0 to 65535, not %s.\n", typed.c_str(),
              value.c_str());
        return false;
    }
    s.*(option.number) = option.number == &Settings::spc_index ? *number & 0xFF : *number;
    return true;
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
        if (!read_value(*option, args[i - 1], value, s, out)) return CommandLine::refused;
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

// -L stands for the game layout's three table offsets; one given otherwise is refused rather
// than quietly taken for another table.
bool settle_game_layout(Settings& s, std::ostream& out) {
    if (!s.game_layout || s.individual_file) return true;
    auto mismatch = formats::settle_game_layout(s.spc_table_offset, s.instrument_table_offset,
                                                s.drum_table_offset);
    if (!mismatch) return true;
    print(out, "\nThe game layout (-L) has this table at 0x%llX, not at 0x%X (%s).\n",
          static_cast<unsigned long long>(mismatch->layout), unsigned(mismatch->given),
          mismatch->option);
    return false;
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

// Compiles the loaded score and, when it compiled and fits, writes it out.
int compile_and_write(Compiler& c, const Settings& s, Target& target) {
    if (compile_song(c) != 0) {
        if (s.verbose) report_syntax_error(c);
        return kSyntaxErrorStatus;
    }
    if (!target.check(c)) return kFatal;
    if (s.dry_run) {
        target.report(c, false);
        return 0;
    }
    c.print("\nWriting SPC header bytes...\n");
    int status = target.write(c);
    if (status == 0 && s.verbose) target.report(c, true);
    return status;
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out) {
    std::ostream discard(nullptr);
    return run(args, out, discard);
}

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        out << kUsage;
        return 0;
    }
    Settings s;
    CommandLine command_line = read_options(args, s, out);
    if (command_line != CommandLine::run) return command_line == CommandLine::answered ? 0 : kFatal;
    settle_individual_mode(s);
    if (!settle_game_layout(s, out) || !validate(s, out)) return kFatal;
    auto score = load_score(*s.mml_file, out);
    if (!score) return kFatal;
    warn_after_nul(*score, err);

    std::unique_ptr<Target> target = make_target(s, err);
    if (!target->open(out)) return kFatal;
    Compiler c(out, std::move(*score));
    return compile_and_write(c, s, *target);
}

} // namespace scorewright
