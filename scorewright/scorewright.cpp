// The compile driver: options, the score, the outputs, and the all-or-nothing write of the
// song. Nothing reaches the ROM image or out/spc/ unless the whole score compiled and fits.
#include "scorewright/scorewright.h"

#include "scorewright/pending_file.h"
#include "scorewright/print.h"
#include "scorewright/strtoi.h"

#include "formats/file_io.h"

#include <climits>
#include <new>
#include <string_view>

namespace scorewright {

namespace {

constexpr int kFatal = -1;
constexpr int kSyntaxErrorStatus = 1;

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
    std::string_view short_name;
    std::string_view long_name;
    std::optional<std::string> Settings::*path; // a path option, or
    std::int32_t Settings::*number;             // a number option, or neither: the flag
    const char* missing;
};

constexpr OptionSpec kOptions[] = {
    {"-m", "--mml_file", &Settings::mml_file, nullptr, "\nMissing MML file after '%s'.\n"},
    {"-r", "--rom_file", &Settings::rom_file, nullptr, "\nMissing rom file after '%s'.\n"},
    {"-I", "--instrument_table_offset", nullptr, &Settings::instrument_table_offset,
     "\nMissing instrument table offset after '%s'.\n"},
    {"-d", "--drum_table_offset", nullptr, &Settings::drum_table_offset,
     "\nMissing drum set table offset after '%s'.\n"},
    {"-S", "--spc_table_offset", nullptr, &Settings::spc_table_offset,
     "\nMissing SPC table offset after '%s'.\n"},
    {"-o", "--spc_offset", nullptr, &Settings::spc_offset, "\nMissing SPC offset after '%s'.\n"},
    {"-i", "--spc_index", nullptr, &Settings::spc_index, "\nMissing SPC indexffset after '%s'.\n"},
    {"-f", "--individual_file", nullptr, nullptr, nullptr},
};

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

// number: ["+" | "-"] digit+ | "0x" hexdigit+ ["U" | "u" | "L" | "l"]. Anything else is
// refused, so that a typo never becomes offset 0 of someone's ROM.
bool is_number(std::string_view text) {
    bool hex = text.starts_with("0x");
    if (hex) {
        text.remove_prefix(2);
        if (!text.empty() && std::string_view("UuLl").find(text.back()) != std::string_view::npos)
            text.remove_suffix(1);
    } else if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        text.remove_prefix(1);
    }
    if (text.empty()) return false;
    for (char ch : text)
        if (!(hex ? is_hex_digit(ch) : is_digit(ch))) return false;
    return true;
}

const OptionSpec* find_option(std::string_view arg) {
    for (const auto& option : kOptions)
        if (arg == option.short_name || arg == option.long_name) return &option;
    return nullptr;
}

// Reads every option in order; false after printing why the command line is refused.
bool read_options(std::span<const std::string> args, Settings& s, std::ostream& out) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const OptionSpec* option = find_option(args[i]);
        if (option == nullptr) {
            print(out, "\nUnkonwn option: '%s'.\n", args[i].c_str());
            return false;
        }
        if (option->missing == nullptr) {
            s.individual_file = true;
            continue;
        }
        if (i + 1 == args.size()) {
            print(out, option->missing, args[i].c_str());
            return false;
        }
        const std::string& value = args[++i];
        if (option->path != nullptr) {
            s.*(option->path) = value;
        } else if (!is_number(value)) {
            print(out, "\nInvalid number '%s' after '%s'.\n", value.c_str(), args[i - 1].c_str());
            return false;
        } else {
            std::int32_t number = strtoi(value.c_str());
            s.*(option->number) = option->number == &Settings::spc_index ? number & 0xFF : number;
        }
    }
    return true;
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

std::optional<std::string> load_score(const std::string& path, std::ostream& out) {
    formats::File file = formats::File::open(path, "rb");
    if (!file) {
        print(out, "\nFailed to load MML file '%s'!\n", path.c_str());
        return std::nullopt;
    }
    auto size = file.size();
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
// that an unusable out/spc/ is reported first.
struct SongFiles {
    PendingFile fp;
    PendingFile fp_ins;
    PendingFile fp_dru;
};

bool open_song_files(SongFiles& files, const std::string& base, std::ostream& out) {
    if (!files.fp_ins.create(base + ".instrument")) {
        print(out, "Unable to open instrument file '%s'!", files.fp_ins.target().c_str());
        return false;
    }
    if (!files.fp_dru.create(base + ".drum")) {
        print(out, "Unable to open drum set file '%s'!", files.fp_dru.target().c_str());
        return false;
    }
    if (!files.fp.create(base)) {
        print(out, "Unable to open rom/output file '%s'!", base.c_str());
        return false;
    }
    return true;
}

int write_failure(const std::string& path, std::ostream& out) {
    print(out, "\nUnable to write file '%s'!\n", path.c_str());
    return kFatal;
}

int write_song_files(SongFiles& files, const Compiler& c, std::ostream& out) {
    struct Part {
        PendingFile& file;
        std::span<const std::uint8_t> bytes;
    };
    const Part parts[] = {
        {files.fp, c.block}, {files.fp_ins, c.instrument_record}, {files.fp_dru, c.drum_record}};
    for (const auto& part : parts)
        if (!part.file.finish(part.bytes)) return write_failure(part.file.target(), out);
    for (const auto& part : parts)
        if (!part.file.publish()) return write_failure(part.file.target(), out);
    return 0;
}

int write_rom(formats::File& fp, const Compiler& c, const Settings& s, std::ostream& out) {
    for (const auto& region : coalesce(rom_writes(c, s)))
        if (!fp.seek(region.offset) || !fp.write(region.bytes))
            return write_failure(*s.rom_file, out);
    if (!fp.close()) return write_failure(*s.rom_file, out);
    return 0;
}

// Compiles the loaded score and, when it compiled and fits, writes it out.
int compile_and_write(Compiler& c, const Settings& s, formats::File& rom, SongFiles& files) {
    if (compile_song(c) != 0) return kSyntaxErrorStatus;
    std::optional<std::int64_t> image_size;
    if (!s.individual_file) {
        image_size = rom.size();
        if (!image_size) return write_failure(*s.rom_file, c.out);
    }
    if (auto why = misfit(c, s, image_size)) {
        c.out << *why;
        return kFatal;
    }
    c.print("\nWriting SPC header bytes...\n");
    return s.individual_file ? write_song_files(files, c, c.out) : write_rom(rom, c, s, c.out);
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out) {
    if (args.empty()) {
        out << kUsage;
        return 0;
    }
    Settings s;
    if (!read_options(args, s, out)) return kFatal;
    settle_individual_mode(s);
    if (!validate(s, out)) return kFatal;
    auto score = load_score(*s.mml_file, out);
    if (!score) return kFatal;

    SongFiles files;
    formats::File rom;
    if (s.individual_file) {
        if (!open_song_files(files, *s.rom_file, out)) return kFatal;
    } else if (!(rom = formats::File::open(*s.rom_file, "rb+"))) {
        print(out, "Unable to open rom/output file '%s'!", s.rom_file->c_str());
        return kFatal;
    }
    Compiler c(out, std::move(*score));
    return compile_and_write(c, s, rom, files);
}

} // namespace scorewright
