// The build reads everything, compiles everything and places everything before the image is
// touched: a refusal at any step leaves it as it was, and the update itself is all or nothing.
#include "soundtrack/build.h"

#include "game_image/image_music.h"
#include "soundtrack/build_record.h"
#include "soundtrack/items.h"
#include "soundtrack/ledger.h"
#include "soundtrack/manifest.h"
#include "soundtrack/plan.h"
#include "soundtrack/reversal.h"

#include "formats/patch.h"
#include "io/image_reader.h"
#include "io/image_update.h"
#include "io/output_file.h"
#include "io/side_thread.h"
#include "io/text_format.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <unistd.h>

namespace soundtrack {

namespace {

io::Refusal refuse(io::Cause cause, std::string text, const std::string& path = {}, int error = 0) {
    return io::refusal(cause, std::move(text), path, error, io::Stream::err);
}

io::Expected<std::vector<std::uint8_t>> whole_image(io::ImageReader& reader, const Settings& s) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(reader.size()));
    if (reader.read(0, bytes)) return bytes;
    return refuse(io::Cause::unreadable,
                  io::format("soundtrack: cannot read the ROM image '%s'\n", s.rom_file.c_str()),
                  s.rom_file, reader.error());
}

io::Expected<std::vector<std::uint8_t>> patch_bytes(std::span<const std::uint8_t> source,
                                                    std::span<const std::uint8_t> target,
                                                    const std::string& path) {
    if (path.ends_with(".bps")) return formats::make_bps(source, target);
    formats::IpsPatch ips = formats::make_ips(source, target);
    if (ips.status == formats::IpsStatus::ok) return std::move(ips.bytes);
    return refuse(io::Cause::bad_input,
                  io::format("soundtrack: an IPS patch cannot change offset 0x%llX: its "
                             "offsets end below 16 MiB; write a .bps patch instead\n",
                             static_cast<unsigned long long>(ips.offset)));
}

// The image as the build would leave it, compared with the image as it is.
io::Expected<void> write_patch(io::ImageReader& reader, std::span<const io::Patch> patches,
                               const Settings& s) {
    auto source = whole_image(reader, s);
    if (!source) return source.refusal();
    std::vector<std::uint8_t> target = patched(*source, patches);
    auto bytes = patch_bytes(*source, target, *s.patch);
    if (!bytes) return bytes.refusal();
    io::OutputResult written = io::replace_file(*s.patch, *bytes);
    if (written) return {};
    return refuse(io::Cause::unwritable,
                  io::format("soundtrack: cannot write the patch '%s'\n", s.patch->c_str()),
                  *s.patch, written.failure->error);
}

// A build that writes the image opens, locks and copies it on a core of its own from the
// start: making the copy is the longest step of a build, and it needs nothing the manifest
// says. The opening is only looked at once the manifest has been read, so the manifest's
// faults are still told first; a build refused before the update calls off a wait for the
// lock and drops the copy.
class EarlyUpdate {
  public:
    EarlyUpdate(io::ImageUpdate& image, const Settings& s, std::ostream& err)
        : opening_(promise_.get_future()), thread_([this, &image, &s, &err] {
              io::Expected<void> opened = open_image(image, s, err, &called_off_);
              bool go_on = opened && !called_off_.load();
              promise_.set_value(std::move(opened));
              if (go_on) image.prepare();
          }) {
        if (!thread_.joinable()) promise_.set_value(open_image(image, s, err));
    }
    EarlyUpdate(const EarlyUpdate&) = delete;
    EarlyUpdate& operator=(const EarlyUpdate&) = delete;
    ~EarlyUpdate() {
        called_off_.store(true);
        thread_.join();
    }

    // Waits for the opening (not for the copy) and says how it went; once only.
    io::Expected<void> opened() { return opening_.get(); }
    // Waits for the copy, which the update then writes into.
    void copied() { thread_.join(); }

  private:
    std::atomic<bool> called_off_{false};
    std::promise<io::Expected<void>> promise_;
    std::future<io::Expected<void>> opening_;
    io::SideThread thread_; // last: started once the rest is there
};

// Everything a build works out before it writes.
struct Built {
    Ledger ledger; // as the last build left it
    std::vector<Item> items;
    Plan plan;
    std::vector<LedgerPlace> written; // the places the plan writes
};

} // namespace

io::Expected<void> open_image(io::ImageUpdate& image, const Settings& s, std::ostream& err,
                              const std::atomic<bool>* called_off) {
    bool only_read = s.dry_run || s.patch.has_value();
    return image.open(s.rom_file,
                      only_read ? io::ImageUpdate::Mode::probe : io::ImageUpdate::Mode::update,
                      io::LockWait{&err, io::kDefaultLockWait, called_off});
}

namespace {

// The image written, then the ledger and the reverse patch renamed into place beside the
// manifest: a build that fails before the image is replaced leaves the old ledger, and one whose
// ledger is not written leaves places the next build sees as written over, never reused.
io::Expected<void> write_with_record(io::ImageUpdate& image, io::ImageReader& reader,
                                     EarlyUpdate& early, Record& record, const Built& built,
                                     std::span<const io::Patch> patches, const Settings& s,
                                     std::ostream& err) {
    auto reversal = reversal_of(reader, patches, s.rom_file, ledger_text(built.ledger));
    if (!reversal) return reversal.refusal();
    Ledger next = next_ledger(built.ledger, built.plan.ledger, built.plan.free, built.written,
                              reader, reversal->sums, s.manifest);
    auto gone = record_build(record, s.manifest, built.ledger, next, reversal->patch);
    if (!gone) return gone.refusal();
    early.copied();
    // An image replaced whose folder could not be flushed is still the image this build
    // wrote: its ledger goes in beside it, and the refusal is told.
    io::Expected<void> written = image.replace(patches);
    if (!written && !image.replaced()) return written;
    auto published = record.publish(*gone, err);
    return written ? published : written;
}

// Places the last build wrote that another tool has written over since: never used again.
void tell_changed(const CheckedPlaces& ledger, std::ostream& err) {
    for (const LedgerPlace& place : ledger.changed)
        err << io::format("soundtrack: %s, where a build of this soundtrack wrote %s, has been "
                          "written over since; it is not used again\n",
                          formats::byte_range(place.span.offset, place.span.size).c_str(),
                          place.item.c_str());
}

io::Expected<Built> plan_all(const Manifest& manifest, io::ImageReader& reader,
                             const formats::ImageMap& map, const Settings& s,
                             const ItemOptions& making) {
    auto ledger = read_ledger(ledger_path(s.manifest));
    if (!ledger) return ledger.refusal();
    auto items = make_items(manifest, map, making);
    if (!items) return items.refusal();
    auto plan = plan_build(manifest, s.manifest, *items, map, {&reader, &*ledger});
    if (!plan) return plan.refusal();
    std::vector<LedgerPlace> written = written_places(*plan, *items);
    return Built{std::move(*ledger), std::move(*items), std::move(*plan), std::move(written)};
}

} // namespace

io::Outcome build_music(const Settings& s, std::ostream& out, std::ostream& err) {
    io::ImageUpdate image;            // locked from its opening to its replacement
    std::optional<EarlyUpdate> early; // torn down before the image
    bool into_image = !s.dry_run && !s.patch;
    if (into_image) early.emplace(image, s, err);
    auto manifest = read_manifest(s.manifest);
    if (!manifest) return manifest.refusal();
    if (auto opened = early ? early->opened() : open_image(image, s, err); !opened)
        return opened.refusal();
    std::optional<Record> record; // the manifest's folder locked until the ledger is written
    if (into_image)
        if (auto locked = record.emplace(s.manifest, err).locked(); !locked)
            return locked.refusal();
    auto reader = io::ImageReader::of(image);
    if (!reader) return refuse(io::Cause::unreadable, "soundtrack: cannot read the ROM image\n");
    auto map = game_image::game_map(*reader, s.rom_file);
    if (!map) return map.refusal();
    // Encoding a sound file takes a while: on a terminal each one is named as it starts.
    ItemOptions making{&err, !s.quiet && isatty(STDERR_FILENO) != 0,
                       std::max(1U, io::usable_cores() - (early ? 1 : 0))};
    auto built = plan_all(*manifest, *reader, *map, s, making);
    if (!built) return built.refusal();
    tell_changed(built->plan.ledger, err);
    std::string told =
        s.verbose || s.dry_run ? plan_text(built->plan, built->items, !s.verbose) : std::string();
    std::vector<io::Patch> patches = take_writes(built->plan, built->items);
    io::Expected<void> written;
    if (s.patch)
        written = write_patch(*reader, patches, s);
    else if (into_image)
        written = write_with_record(image, *reader, *early, *record, *built, patches, s, err);
    if (!written) return written.refusal();
    out << told;
    return io::kSuccess;
}

} // namespace soundtrack
