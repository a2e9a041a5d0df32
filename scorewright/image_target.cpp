// The ROM image as a target: opened (or probed) and locked before the compile, checked part
// by part once the song is known, and replaced by its updated copy in one step.
#include "scorewright/report.h"
#include "scorewright/song_map.h"
#include "scorewright/target_kinds.h"

#include "formats/image_map.h"
#include "formats/song_table_options.h"
#include "io/diagnose.h"
#include "io/image_reader.h"
#include "io/image_update.h"
#include "io/refusal.h"
#include "io/standard_output.h"
#include "io/text_format.h"

#include <cstring>

namespace scorewright {

namespace {

using game_image::PartKind;

// The singular is for exactly 1: "1 byte", but "0 bytes" and "2 bytes".
std::string sized(std::int64_t size) {
    return io::format("%lld byte%s", static_cast<long long>(size), size == 1 ? "" : "s");
}

class ImageTarget : public Target {
  public:
    ImageTarget(const Settings& s, std::ostream& err)
        : s_(s), err_(err), address_(song_address(s)) {}

    io::Expected<void> open() override;
    io::Expected<void> check(const Song& song) override;
    io::Expected<void> write(const Song& song, std::ostream& out) override;
    void report(const Song& song, bool written, std::ostream& out) const override;

  private:
    io::Refusal refused(const io::Refusal& shared) const;
    io::Expected<void> build_map();
    io::Expected<void> settle_offset(const Song& song);
    io::Expected<void> check_fit(const Song& song, std::int64_t image_size);
    io::Expected<void> check_map();
    io::Expected<void> check_tables();
    void warn_of_misread_offsets() const;

    const Settings s_;
    std::ostream& err_;
    game_image::SongAddress address_; // its SPC offset settled by -o same and -o auto
    io::ImageUpdate rom_;             // locked from opening to its replacement
    std::optional<formats::ImageMap> map_;
    game_image::SongParts parts_; // built once the offset is settled
    MapPlan plan_;
    bool in_place_ = false; // the block replaces the song's old block
};

io::Expected<void> ImageTarget::open() {
    using Mode = io::ImageUpdate::Mode;
    auto opened = rom_.open(*s_.rom_file, s_.dry_run ? Mode::probe : Mode::update,
                            io::LockWait{&err_, std::chrono::seconds(s_.wait)});
    if (opened) return {};
    return refused(opened.refusal());
}

// scorewright's own texts for the image's failures stay on standard output, where they always
// were; the update's refusal goes to standard error in every program's words, before the
// system's reason.
io::Refusal ImageTarget::refused(const io::Refusal& shared) const {
    const io::ImageFailure& failure = *rom_.failure();
    const char* rom = s_.rom_file->c_str();
    err_ << shared.message;
    io::Refusal own = shared;
    own.stream = io::Stream::out;
    switch (failure.fault) {
    case io::ImageFault::cannot_open:
        own.message = io::format("Unable to open rom/output file '%s'!", rom);
        if (s_.verbose) own.message += reason_text(failure.failure.error);
        break;
    case io::ImageFault::hard_linked:
        own.message = io::format(
            "\nROM file '%s' has more than one hard link; copy it to a file of its own first!\n",
            rom);
        break;
    case io::ImageFault::foreign_owner:
        own.message = io::format(
            "\nROM file '%s' belongs to another user; copy it to a file of your own first!\n", rom);
        break;
    case io::ImageFault::cannot_replace:
        own.message = io::format("\nUnable to write file '%s'!\n", rom);
        break;
    case io::ImageFault::not_flushed:
        own.message = io::format(
            "\nthe image was replaced, but the change could not be flushed to disk: %s\n",
            std::strerror(failure.failure.error));
        break;
    }
    return own;
}

io::Expected<void> ImageTarget::build_map() {
    if (map_) return {};
    auto reader = io::ImageReader::of(rom_);
    if (reader) map_ = formats::map_image(*reader);
    if (map_) return {};
    return io::refusal(io::Cause::unreadable,
                       io::format("\nUnable to read the ROM image '%s'!\n", s_.rom_file->c_str()),
                       *s_.rom_file, reader ? reader->error() : 0);
}

// -o same and -o auto: where the block goes, found in the image's map (every later check
// needs it).
io::Expected<void> ImageTarget::settle_offset(const Song& song) {
    if (!s_.same_offset && !s_.auto_offset) return {};
    if (address_.game_layout())
        if (auto built = build_map(); !built) return built;
    const formats::ImageMap none; // without the game layout: what the refusal needs
    const formats::ImageMap& map = map_ ? *map_ : none;
    auto where = s_.same_offset ? resolve_same_offset(map, address_, s_.spc_index_typed)
                                : resolve_auto_offset(map, song.length(), address_, s_.free);
    if (!where) return where.refusal();
    address_.spc_offset = where->offset;
    in_place_ = where->in_place;
    if (s_.auto_offset)
        err_ << io::format("scorewright: -o auto: song %02X (%d bytes) %s 0x%X\n",
                           unsigned(address_.index), song.length(),
                           in_place_ ? "stays in its place at" : "goes into declared free space at",
                           unsigned(address_.spc_offset));
    return {};
}

// The fit in the image, the pointer's reach, and the song's parts against each other.
io::Expected<void> ImageTarget::check_fit(const Song& song, std::int64_t image_size) {
    if (auto fits = game_image::check_length(song); !fits) return fits;
    if (auto inside = game_image::check_inside(parts_.parts, image_size); !inside) return inside;
    if (auto reached = game_image::check_reach(address_); !reached) return reached;
    return game_image::check_apart(parts_.parts);
}

// In order: where the block goes, its fit, then the parts against the image's map.
io::Expected<void> ImageTarget::check(const Song& song) {
    auto image_size = rom_.size();
    if (!image_size) // the update holds no open image: no call failed to say why
        return write_failure(*s_.rom_file, 0);
    if (auto settled = settle_offset(song); !settled) return settled;
    parts_ = game_image::song_parts(song, address_);
    if (auto fits = check_fit(song, *image_size); !fits) return fits;
    if (auto built = build_map(); !built) return built;
    warn_of_misread_offsets();
    if (address_.game_layout()) return check_map();
    if (s_.volume >= 0)
        err_ << "scorewright: warning: --volume is ignored: it sets an appended song's volume "
                "word, which needs the game layout\n";
    return check_tables();
}

// A decimal offset whose digits read as a hexadecimal one, or that lies below the image's
// music, was most likely meant as hexadecimal: worth a word with both readings.
void ImageTarget::warn_of_misread_offsets() const {
    for (const TypedOffset& t : s_.offsets_typed)
        if (auto misread =
                formats::offset_misread(t.option, t.value, t.number, map_->music_begins()))
            io::warn(err_, "scorewright", *misread);
}

// Offsets given otherwise than the game layout has them still must not write over the game's
// tables, in an image that holds them.
io::Expected<void> ImageTarget::check_tables() {
    auto plan = check_in_tables(*map_, parts_, s_.force, err_);
    if (!plan) return plan.refusal();
    plan_.overwritten = std::move(plan->overwritten);
    if (s_.dry_run)
        for (const std::string& over : plan_.overwritten)
            err_ << "scorewright: warning: a real run writes " << over << " (--force)\n";
    return {};
}

io::Expected<void> ImageTarget::check_map() {
    auto plan =
        check_in_map(*map_, parts_, {s_.spc_index_typed, s_.volume, s_.force, in_place_}, err_);
    if (!plan) return plan.refusal();
    plan_ = std::move(*plan);
    if (s_.dry_run)
        for (const std::string& over : plan_.overwritten)
            err_ << "scorewright: warning: a real run writes " << over << " (--force)\n";
    return {};
}

io::Expected<void> ImageTarget::write(const Song&, std::ostream& out) {
    auto replaced = rom_.replace(game_image::coalesce(std::move(parts_.writes)));
    if (rom_.replaced()) io::mark_replaced(out);
    rom_.tell_if_read_only(err_, "scorewright");
    if (!replaced) return refused(replaced.refusal());
    for (const std::string& over : plan_.overwritten)
        err_ << "scorewright: warning: wrote " << over << " (--force)\n";
    return {};
}

void ImageTarget::report(const Song& song, bool written, std::ostream& out) const {
    report_heading(out, written, io::format("the ROM image '%s':\n", s_.rom_file->c_str()));
    for (const game_image::Part& part : parts_.parts) {
        io::print(out, "  %-24s at 0x%llX, %s", std::string(part.what).c_str(),
                  static_cast<unsigned long long>(part.offset), sized(part.size).c_str());
        if (part.kind == PartKind::spc_pointer)
            io::print(out, " (pointer 0x%06X)",
                      formats::hirom_pointer(std::uint32_t(address_.spc_offset)));
        if (part.kind == PartKind::count_byte)
            io::print(out, " (%d to %d)", plan_.count_before, plan_.count_after);
        if (part.kind == PartKind::volume) io::print(out, " (0x%04X)", unsigned(s_.volume));
        io::print(out, "\n");
    }
    if (map_ && address_.game_layout()) {
        io::print(out, "  song count %d before, %d after (room for %d)\n", plan_.count_before,
                  plan_.count_after, formats::kGameSongRoom);
        if (plan_.room)
            io::print(out,
                      "  the SPC data block sits in %s (%s), a stretch not known to hold music\n",
                      formats::byte_range(plan_.room->offset, plan_.room->size).c_str(),
                      sized(plan_.room->size).c_str());
    }
    for (const std::string& over : plan_.overwritten)
        io::print(out, "  --force: %s\n", over.c_str());
    report_channels(out, song);
}

} // namespace

std::unique_ptr<Target> make_image_target(const Settings& s, std::ostream& err) {
    return std::make_unique<ImageTarget>(s, err);
}

} // namespace scorewright
