// The run: the command line, the sample file and its words, the image opened and locked, its
// map, the placement's checks, and the one update. A refusal at any step prints its reason
// on standard error and leaves the image as it was.
#include "samplewright/samplewright.h"

#include "sample_rules/placement.h"
#include "samplewright/options.h"
#include "samplewright/report.h"

#include "formats/image_map.h"
#include "formats/song_table_options.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/image_reader.h"
#include "io/image_update.h"
#include "io/standard_output.h"
#include "io/text_format.h"

#include <filesystem>

namespace samplewright {

namespace {

constexpr int kHexBase = 16;

io::Expected<void> open_image(io::ImageUpdate& image, const Settings& s, std::ostream& err) {
    using Mode = io::ImageUpdate::Mode;
    return image.open(s.rom_file, s.dry_run ? Mode::probe : Mode::update,
                      io::LockWait{&err, std::chrono::seconds(s.wait)});
}

// The map of the image the update holds locked, read through the descriptor it copies from:
// a second open of the path could meet another file, swapped in behind a symbolic link.
io::Expected<formats::ImageMap> map_of(std::optional<io::ImageReader>& reader,
                                       const std::string& path) {
    std::optional<formats::ImageMap> map;
    if (reader) map = formats::map_image(*reader);
    if (map) return std::move(*map);
    return refusal_for(Fault::unreadable,
                       io::format("\nUnable to read ROM image '%s'!\n", path.c_str()), path,
                       reader ? reader->error() : 0);
}

// A file named as romsifter names a dumped sample ("0A"), but of another number than -s: a
// decimal -s 10 meant for out/sample/10 is sample 0A. Worth a word, not a refusal.
void warn_of_other_number(const Settings& s, std::ostream& err) {
    std::string name = std::filesystem::path(s.sample_file).filename().string();
    if (name.size() != 2 || name.find_first_not_of("0123456789ABCDEF") != std::string::npos) return;
    int named = std::stoi(name, nullptr, kHexBase);
    if (named == s.number) return;
    err << io::format(
        "\nWarning: the sample file '%s' is named as romsifter names sample %s, but -s "
        "%d is sample %02X (numbers are decimal unless written 0x...).\n",
        s.sample_file.c_str(), name.c_str(), s.number, unsigned(s.number));
}

// A decimal offset most likely meant as hexadecimal (formats::offset_misread), with both
// readings.
void warn_of_misread_offset(const Settings& s, const formats::ImageMap& map, std::ostream& err) {
    if (!s.offset) return;
    const auto& [option, typed] = s.offset_typed;
    if (auto misread = formats::offset_misread(option, typed, *s.offset, map.music_begins()))
        io::warn(err, "samplewright", *misread);
}

// The file in the form said; a loop header is the loop word, as an option would give it.
io::Expected<SampleFile> sample_of(const Settings& s, GivenWords& words) {
    if (!s.loop_header) return sample_rules::read_sample_file(s.sample_file);
    auto read = sample_rules::read_loop_header_file(s.sample_file);
    if (!read) return read.refusal();
    words[std::size_t(WordKind::loop)] = Word{read->loop, sample_rules::WordSource::option,
                                              "the loop header of '" + s.sample_file + "'"};
    return std::move(read->sample);
}

io::Expected<sample_rules::Request> make_request(const Settings& s) {
    GivenWords words = s.words;
    auto sample = sample_of(s, words);
    if (!sample) return sample.refusal();
    sample_rules::Request request{s.number,      s.offset, std::move(*sample), words, s.force,
                                  s.auto_offset, s.free,   s.number_typed};
    if (auto words = sample_rules::read_words_beside(s.sample_file, request.words); !words)
        return words.refusal();
    return request;
}

// The one update; the image is as it was when it fails.
io::Expected<void> write_image(io::ImageUpdate& image, const Placement& p, std::ostream& out,
                               std::ostream& err) {
    auto replaced = image.replace(p.regions);
    if (image.replaced()) io::mark_replaced(out);
    image.tell_if_read_only(err, "samplewright");
    return replaced;
}

io::Outcome place_and_write(const Settings& s, const sample_rules::Request& request,
                            std::ostream& out, std::ostream& err) {
    io::ImageUpdate image; // locked from here to its replacement
    if (auto opened = open_image(image, s, err); !opened) return opened.refusal();
    auto reader = io::ImageReader::of(image);
    auto map = map_of(reader, s.rom_file);
    if (!map) return map.refusal();
    warn_of_misread_offset(s, *map, err);
    auto placed = sample_rules::place_sample(request, *map, *reader);
    if (!placed) return placed.refusal();
    const Placement& p = *placed;
    Written written = s.dry_run ? Written::dry_run : Written::yes;
    if (!s.dry_run) {
        if (auto done = write_image(image, p, out, err); !done) return done.refusal();
    }
    err << forced_notice(p, written);
    if (request.auto_offset)
        err << io::format("samplewright: -o auto: sample %02X (%lld bytes) %s 0x%llX\n",
                          unsigned(p.number), static_cast<long long>(p.size),
                          p.same ? "stays in its place at" : "goes into declared free space at",
                          static_cast<unsigned long long>(p.offset));
    if (s.verbose) out << report(p, request.sample, s.rom_file, written);
    return io::kSuccess;
}

// The run once the command line holds neither a request nor a fault.
io::Outcome place_run(const io::CommandLine& line, std::ostream& out, std::ostream& err) {
    auto settings = settings_of(line);
    if (auto* refusal = std::get_if<Refusal>(&settings)) return *refusal;
    const Settings& s = std::get<Settings>(settings);
    auto request = make_request(s);
    if (!request) return request.refusal();
    warn_of_other_number(s, err);
    return place_and_write(s, *request, out, err);
}

} // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::report(outcome(args, out, err), "samplewright", out, err);
}

io::Outcome outcome(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    return io::run_program(program(), args, out, err);
}

// Unknown options and repeats are refused before anything is read; without any argument, the
// help.
const io::Program& program() {
    static const io::Program p{
        program_doc, {{io::Operands::hyphen_unknown, io::Repeats::refused}}, place_run};
    return p;
}

} // namespace samplewright
