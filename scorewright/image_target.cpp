// The ROM image as a target: opened (or probed) and locked before the compile, checked part
// by part once the song is known, and replaced by its updated copy in one step.
#include "scorewright/print.h"
#include "scorewright/report.h"
#include "scorewright/song_map.h"
#include "scorewright/target_kinds.h"

#include "formats/image_map.h"
#include "io/diagnose.h"
#include "io/output_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace scorewright {

namespace {

// What stands in the way of changing the image in place, as an errno value; 0 for nothing.
// Asked of the file system without opening the image for writing.
int image_update_error(const std::string& path) {
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) return EISDIR;
    return ::access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

std::string sized(std::int64_t size) {
    return format("%lld byte%s", static_cast<long long>(size), size == 1 ? "" : "s");
}

class ImageTarget : public Target {
  public:
    ImageTarget(const Settings& s, std::ostream& err) : s_(s), err_(err) {}

    bool open(std::ostream& out) override;
    bool check(const Compiler& c) override;
    int write(const Compiler& c) override;
    void report(const Compiler& c, bool written) const override;

  private:
    bool build_map(std::ostream& out);
    std::optional<std::string> check_map(const Compiler& c);

    Settings s_; // -o same settles its offset here
    std::ostream& err_;
    io::ImageUpdate rom_; // locked from opening to its replacement
    std::optional<formats::ImageMap> map_;
    MapPlan plan_;
};

bool ImageTarget::open(std::ostream& out) {
    using io::ImageUpdate;
    switch (rom_.open(*s_.rom_file,
                      s_.dry_run ? ImageUpdate::Mode::probe : ImageUpdate::Mode::update, &err_)) {
    case ImageUpdate::Opened::ok:
        return true;
    case ImageUpdate::Opened::hard_linked:
        print(out,
              "\nROM file '%s' has more than one hard link; copy it to a file of its own first!\n",
              s_.rom_file->c_str());
        return false;
    case ImageUpdate::Opened::foreign_owner:
        print(out,
              "\nROM file '%s' belongs to another user; copy it to a file of your own first!\n",
              s_.rom_file->c_str());
        return false;
    case ImageUpdate::Opened::cannot_open:
        break;
    }
    print(out, "Unable to open rom/output file '%s'!", s_.rom_file->c_str());
    int error = image_update_error(*s_.rom_file);
    if (s_.verbose) report_reason(out, error);
    io::explain_failure(err_, "scorewright", *s_.rom_file, error);
    return false;
}

bool ImageTarget::build_map(std::ostream& out) {
    auto size = rom_.size();
    if (size)
        map_ = formats::map_image(*size, [this](std::int64_t offset, std::span<std::uint8_t> b) {
            return rom_.read_at(offset, b);
        });
    if (map_) return true;
    print(out, "\nUnable to read the ROM image '%s'!\n", s_.rom_file->c_str());
    return false;
}

// In order: where -o same puts the block (every later check needs it), the fit in the image,
// (the pointer's reach), the song's parts against each other, then against the image's map.
bool ImageTarget::check(const Compiler& c) {
    auto image_size = rom_.size();
    if (!image_size) {
        write_failure(*s_.rom_file, c.out, err_);
        return false;
    }
    bool layout = uses_game_layout(s_);
    std::optional<std::string> why;
    if (s_.same_offset) {
        if (layout && !build_map(c.out)) return false;
        why = resolve_same_offset(map_ ? *map_ : formats::ImageMap{}, s_);
    }
    if (!why) why = misfit(c, s_, image_size);
    if (!why) why = unreachable(s_);
    if (!why) why = own_overlap(c, s_);
    if (!why && layout) {
        if (!map_ && !build_map(c.out)) return false;
        why = check_map(c);
    }
    if (why) c.out << *why;
    if (!why && !layout && s_.volume >= 0)
        err_ << "scorewright: warning: --volume is ignored: it sets an appended song's volume "
                "word, which needs the game layout\n";
    return !why;
}

std::optional<std::string> ImageTarget::check_map(const Compiler& c) {
    MapVerdict verdict = check_in_map(*map_, c, s_);
    if (verdict.hint) err_ << *verdict.hint;
    plan_ = verdict.plan;
    if (!verdict.refusal && s_.dry_run)
        for (const std::string& over : plan_.overwritten)
            err_ << "scorewright: warning: a real run writes " << over << " (--force)\n";
    if (!verdict.refusal && s_.volume >= 0 && plan_.added.empty())
        err_ << "scorewright: warning: --volume is ignored: song "
             << format("%02X", unsigned(s_.spc_index))
             << " is in the image already, and its volume word is kept\n";
    return verdict.refusal;
}

int ImageTarget::write(const Compiler& c) {
    std::vector<Region> writes = rom_writes(c, s_);
    writes.insert(writes.end(), plan_.added_writes.begin(), plan_.added_writes.end());
    auto outcome = rom_.replace(coalesce(std::move(writes)));
    if (outcome.status == io::ImageUpdate::Replaced::failed)
        return write_failure(*s_.rom_file, c.out, err_);
    if (outcome.status == io::ImageUpdate::Replaced::not_flushed) {
        print(c.out, "\nthe image was replaced, but the change could not be flushed to disk: %s\n",
              std::strerror(outcome.error));
        return -1;
    }
    for (const std::string& over : plan_.overwritten)
        err_ << "scorewright: warning: wrote " << over << " (--force)\n";
    return 0;
}

void ImageTarget::report(const Compiler& c, bool written) const {
    report_heading(c, written, format("the ROM image '%s':\n", s_.rom_file->c_str()));
    std::vector<RomPart> parts = rom_parts(c, s_);
    parts.insert(parts.end(), plan_.added.begin(), plan_.added.end());
    for (const auto& part : parts) {
        print(c.out, "  %-24s at 0x%llX, %s", std::string(part.what).c_str(),
              static_cast<unsigned long long>(part.offset), sized(part.size).c_str());
        if (part.kind == PartKind::spc_pointer)
            print(c.out, " (pointer 0x%06X)", formats::hirom_pointer(std::uint32_t(s_.spc_offset)));
        if (part.kind == PartKind::count_byte)
            print(c.out, " (%d to %d)", plan_.count_before, plan_.count_after);
        if (part.kind == PartKind::volume) print(c.out, " (0x%04X)", unsigned(s_.volume));
        print(c.out, "\n");
    }
    if (map_) {
        print(c.out, "  song count %d before, %d after (room for %d)\n", plan_.count_before,
              plan_.count_after, formats::kGameSongRoom);
        if (plan_.room)
            print(c.out, "  the SPC data block sits in the unused stretch %s (%s)\n",
                  formats::byte_range(plan_.room->offset, plan_.room->size).c_str(),
                  sized(plan_.room->size).c_str());
        for (const std::string& over : plan_.overwritten)
            print(c.out, "  --force: %s\n", over.c_str());
    }
    report_channels(c);
}

} // namespace

std::unique_ptr<Target> make_image_target(const Settings& s, std::ostream& err) {
    return std::make_unique<ImageTarget>(s, err);
}

std::unique_ptr<Target> make_target(const Settings& s, std::ostream& err) {
    if (s.individual_file) return make_song_files_target(s, err);
    return make_image_target(s, err);
}

} // namespace scorewright
