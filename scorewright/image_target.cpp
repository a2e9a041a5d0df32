// The ROM image as a target: opened (or probed) and locked before the compile, checked part
// by part once the song is known, and replaced by its updated copy in one step.
#include "scorewright/report.h"
#include "scorewright/song_map.h"
#include "scorewright/target_kinds.h"

#include "formats/image_map.h"
#include "io/diagnose.h"
#include "io/exit_status.h"
#include "io/image_reader.h"
#include "io/output_file.h"
#include "io/standard_output.h"
#include "io/text_format.h"

#include <cstring>

namespace scorewright {

namespace {

// The singular is for exactly 1: "1 byte", but "0 bytes" and "2 bytes".
std::string sized(std::int64_t size) {
    return io::format("%lld byte%s", static_cast<long long>(size), size == 1 ? "" : "s");
}

// The calls build on each other: open takes hold of the file, check settles the offset and fills
// map_ and plan_, and write and report read all three. A write without a passed check would use an
// unsettled offset and miss the writes the plan adds.
class ImageTarget : public Target {
  public:
    ImageTarget(const Settings& s, std::ostream& err) : s_(s), err_(err) {}

    bool open(std::ostream& out) override;
    bool check(const Song& song, std::ostream& out) override;
    int write(const Song& song, std::ostream& out) override;
    void report(const Song& song, bool written, std::ostream& out) const override;

  private:
    bool build_map(std::ostream& out);
    std::optional<std::string> check_map(const Song& song);

    Settings s_; // -o same settles its offset here
    std::ostream& err_;
    io::ImageUpdate rom_; // locked from opening to its replacement
    // Built only for the game layout, and at most once in a check; empty otherwise.
    std::optional<formats::ImageMap> map_;
    // Set by check_map; without the game layout it keeps its defaults, so write and report find
    // nothing to add.
    MapPlan plan_;
};

bool ImageTarget::open(std::ostream& out) {
    using io::ImageUpdate;
    ImageUpdate::Opening opened =
        rom_.open(*s_.rom_file, s_.dry_run ? ImageUpdate::Mode::probe : ImageUpdate::Mode::update,
                  io::LockWait{&err_, std::chrono::seconds(s_.wait)});
    switch (opened.status) {
    case ImageUpdate::Opened::ok:
        return true;
    case ImageUpdate::Opened::hard_linked:
        io::print(
            out,
            "\nROM file '%s' has more than one hard link; copy it to a file of its own first!\n",
            s_.rom_file->c_str());
        return false;
    case ImageUpdate::Opened::foreign_owner:
        io::print(out,
                  "\nROM file '%s' belongs to another user; copy it to a file of your own first!\n",
                  s_.rom_file->c_str());
        return false;
    // The two cases above print their own advice and return; this one goes on to the general
    // message and the explanation of the error number.
    case ImageUpdate::Opened::cannot_open:
        break;
    }
    io::print(out, "Unable to open rom/output file '%s'!", s_.rom_file->c_str());
    int error = opened.failure.error;
    if (s_.verbose) report_reason(out, error);
    // The explanation is about the directory when the opening named one, and about the ROM file
    // otherwise.
    io::explain_failure(err_, "scorewright",
                        opened.directory.empty() ? *s_.rom_file : opened.directory, error);
    return false;
}

// Fills map_ from the image rom_ holds. Both ways to fail print the same message: when no reader
// could be made the explanation gets error 0, and when the mapping gave nothing it gets the
// reader's own error.
bool ImageTarget::build_map(std::ostream& out) {
    auto reader = io::ImageReader::of(rom_);
    if (reader) map_ = formats::map_image(*reader);
    if (map_) return true;
    io::print(out, "\nUnable to read the ROM image '%s'!\n", s_.rom_file->c_str());
    io::explain_failure(err_, "scorewright", *s_.rom_file, reader ? reader->error() : 0);
    return false;
}

// In order: where -o same puts the block (every later check needs it), the fit in the image,
// (the pointer's reach), the song's parts against each other, then against the image's map.
bool ImageTarget::check(const Song& song, std::ostream& out) {
    auto image_size = rom_.size();
    if (!image_size) { // the update holds no open image: no call failed to say why
        write_failure(*s_.rom_file, 0, out, err_);
        return false;
    }
    bool layout = uses_game_layout(s_);
    std::optional<std::string> why;
    // An offset asked for by -o same or -o auto is resolved into s_ first. Without the game layout
    // the resolver gets an empty map, and whether that is enough is its decision, returned in why.
    if (s_.same_offset) {
        if (layout && !build_map(out)) return false;
        why = resolve_same_offset(map_ ? *map_ : formats::ImageMap{}, s_);
    } else if (s_.auto_offset) {
        if (layout && !build_map(out)) return false;
        why = resolve_auto_offset(map_ ? *map_ : formats::ImageMap{}, song.length(), s_);
        // This branch is entered only with same_offset false, so a true value here was set by
        // resolve_auto_offset: the song keeps the place it has instead of moving to free space.
        if (!why)
            err_ << io::format("scorewright: -o auto: song %02X (%d bytes) %s 0x%X\n",
                               unsigned(s_.spc_index), song.length(),
                               s_.same_offset ? "stays in its place at"
                                              : "goes into declared free space at",
                               unsigned(s_.spc_offset));
    }
    // Each test runs only while no reason stands, so the user is told the first refusal and no
    // later one.
    if (!why) why = misfit(song, s_, image_size);
    if (!why) why = unreachable(s_);
    if (!why) why = own_overlap(song, s_);
    if (!why && layout) {
        // The map may exist already from settling the offset; it is built here when the offset was
        // given directly. build_map has told its own failure, so nothing more is printed.
        if (!map_ && !build_map(out)) return false;
        why = check_map(song);
    }
    if (why) out << *why;
    // A negative volume means none was set. The warning is given only for a song that passed, and
    // does not fail the check.
    if (!why && !layout && s_.volume >= 0)
        err_ << "scorewright: warning: --volume is ignored: it sets an appended song's volume "
                "word, which needs the game layout\n";
    return !why;
}

// Dereferences map_, so it may run only after build_map has succeeded. The hint is shown and the
// plan kept whether or not the song is refused. In a dry run the overwritten parts are announced
// here; write tells them after a real replacement.
std::optional<std::string> ImageTarget::check_map(const Song& song) {
    MapVerdict verdict = check_in_map(*map_, song, s_);
    if (verdict.hint) err_ << *verdict.hint;
    plan_ = verdict.plan;
    if (!verdict.refusal && s_.dry_run)
        for (const std::string& over : plan_.overwritten)
            err_ << "scorewright: warning: a real run writes " << over << " (--force)\n";
    return verdict.refusal;
}

// Joins the song's own writes with those the map check added, so that the image is replaced once
// with both in it. The --force warnings wait until the replacement has succeeded, since they say
// what was written.
int ImageTarget::write(const Song& song, std::ostream& out) {
    std::vector<Patch> writes = rom_writes(song, s_);
    writes.insert(writes.end(), plan_.added_writes.begin(), plan_.added_writes.end());
    auto outcome = rom_.replace(coalesce(std::move(writes)));
    if (outcome.status == io::ImageUpdate::Replaced::failed)
        return write_failure(*s_.rom_file, outcome.failure.error, out, err_);
    // Stands after the failure return and before the flush test: in both remaining cases the file
    // has been replaced, even though an unflushed change still ends in kFatal.
    io::mark_replaced(out);
    if (outcome.status == io::ImageUpdate::Replaced::not_flushed) {
        io::print(out,
                  "\nthe image was replaced, but the change could not be flushed to disk: %s\n",
                  std::strerror(outcome.failure.error));
        return io::kFatal;
    }
    for (const std::string& over : plan_.overwritten)
        err_ << "scorewright: warning: wrote " << over << " (--force)\n";
    return io::kSuccess;
}

void ImageTarget::report(const Song& song, bool written, std::ostream& out) const {
    report_heading(out, written, io::format("the ROM image '%s':\n", s_.rom_file->c_str()));
    // The same two sources as in write: the song's parts, then those the plan added.
    std::vector<RomPart> parts = rom_parts(song, s_);
    parts.insert(parts.end(), plan_.added.begin(), plan_.added.end());
    for (const auto& part : parts) {
        io::print(out, "  %-24s at 0x%llX, %s", std::string(part.what).c_str(),
                  static_cast<unsigned long long>(part.offset), sized(part.size).c_str());
        if (part.kind == PartKind::spc_pointer)
            io::print(out, " (pointer 0x%06X)",
                      formats::hirom_pointer(std::uint32_t(s_.spc_offset)));
        if (part.kind == PartKind::count_byte)
            io::print(out, " (%d to %d)", plan_.count_before, plan_.count_after);
        if (part.kind == PartKind::volume) io::print(out, " (0x%04X)", unsigned(s_.volume));
        io::print(out, "\n");
    }
    // The counts come from the plan, which means something only when a map was there to check
    // against.
    if (map_) {
        io::print(out, "  song count %d before, %d after (room for %d)\n", plan_.count_before,
                  plan_.count_after, formats::kGameSongRoom);
        if (plan_.room)
            io::print(out, "  the SPC data block sits in the unused stretch %s (%s)\n",
                      formats::byte_range(plan_.room->offset, plan_.room->size).c_str(),
                      sized(plan_.room->size).c_str());
        for (const std::string& over : plan_.overwritten)
            io::print(out, "  --force: %s\n", over.c_str());
    }
    report_channels(out, song);
}

} // namespace

std::unique_ptr<Target> make_image_target(const Settings& s, std::ostream& err) {
    return std::make_unique<ImageTarget>(s, err);
}

} // namespace scorewright
