// The build reads everything, compiles everything and places everything before the image is
// touched: a refusal at any step leaves it as it was, and the update itself is all or nothing.
#include "soundtrack/build.h"

#include "game_image/image_music.h"
#include "soundtrack/build_inputs.h"
#include "soundtrack/build_record.h"
#include "soundtrack/items.h"
#include "soundtrack/ledger.h"
#include "soundtrack/manifest.h"
#include "soundtrack/patch_output.h"
#include "soundtrack/plan.h"
#include "soundtrack/reversal.h"

#include "io/image_reader.h"
#include "io/image_update.h"
#include "io/output_file.h"
#include "io/side_thread.h"
#include "io/standard_output.h"
#include "io/text_format.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <unistd.h>

namespace soundtrack {

namespace {

// Sends each refusal made in this file to stderr. The path and error number are left at their
// defaults where the text already says all there is to say.
io::Refusal refuse(io::Cause cause, std::string text, const std::string& path = {}, int error = 0) {
    return io::refusal(cause, std::move(text), path, error, io::Stream::err);
}

// A build that writes the image opens, locks and copies it on a core of its own once the
// manifest and its files are checked: making the copy is the longest step of a build, and it
// needs nothing more the manifest says. A build refused before the update calls off a wait
// for the lock and drops the copy.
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
    return image.open(s.rom_file, io::ImageUpdate::Mode::update,
                      io::LockWait{&err, io::kDefaultLockWait, called_off});
}

io::Refusal after_change(io::Refusal refusal) {
    refusal.cause = io::Cause::after_change;
    return refusal;
}

namespace {

// The image written, then the ledger and the reverse patch renamed into place beside the
// manifest: a build that fails before the image is replaced leaves the old ledger, and one whose
// ledger is not written leaves places the next build sees as written over, never reused.
io::Expected<void> write_with_record(io::ImageUpdate& image, io::ImageReader& reader,
                                     EarlyUpdate& early, SumBefore& before, Record& record,
                                     const Built& built, std::span<const io::Patch> patches,
                                     const Settings& s, std::ostream& err) {
    auto sum = before.get();
    if (!sum) return sum.refusal();
    auto reversal = reversal_of(reader, *sum, patches, s.rom_file, ledger_text(built.ledger));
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
    // The free ranges are told before any sample is encoded.
    if (auto free = check_free(manifest, s.manifest, map, {&reader, &*ledger}); !free)
        return free.refusal();
    auto items = make_items(manifest, map, making);
    if (!items) return items.refusal();
    auto plan = plan_build(manifest, s.manifest, *items, map, {&reader, &*ledger});
    if (!plan) return plan.refusal();
    std::vector<LedgerPlace> written = written_places(*plan, *items);
    return Built{std::move(*ledger), std::move(*items), std::move(*plan), std::move(written)};
}

} // namespace

io::Outcome build_music(const Settings& s, std::ostream& out, std::ostream& err) {
    if (auto apart = check_patch_path(s); !apart) return apart.refusal();
    // Nothing is locked or encoded before the manifest and every file it names are checked.
    auto manifest = read_checked_manifest(s.manifest);
    if (!manifest) return manifest.refusal();
    io::ImageUpdate image;            // locked from its opening to its replacement
    io::File only_read;               // -n and --patch: the image, which they may not write
    std::optional<EarlyUpdate> early; // torn down before the image
    bool into_image = !s.dry_run && !s.patch;
    if (into_image) {
        early.emplace(image, s, err);
        if (auto opened = early->opened(); !opened) return opened.refusal();
    } else {
        auto opened = open_to_read(s.rom_file);
        if (!opened) return opened.refusal();
        only_read = std::move(*opened);
    }
    std::optional<SumBefore> before; // read on a core of its own meanwhile
    if (into_image) before.emplace(image, s.rom_file);
    std::optional<Record> record; // the manifest's folder locked until the ledger is written
    if (into_image)
        if (auto locked = record.emplace(s.manifest, err).locked(); !locked)
            return locked.refusal();
    auto reader = into_image ? io::ImageReader::of(image) : io::ImageReader::of(only_read);
    if (!reader) return refuse(io::Cause::unreadable, "soundtrack: cannot read the ROM image\n");
    auto map = game_image::game_map(*reader, s.rom_file);
    if (!map) return map.refusal();
    // Encoding a sound file takes a while: on a terminal each one is named as it starts.
    ItemOptions making{&err, !s.quiet && isatty(STDERR_FILENO) != 0,
                       std::max(1U, io::usable_cores() - (early ? 1 : 0))};
    auto built = plan_all(*manifest, *reader, *map, s, making);
    if (!built) return built.refusal();
    tell_changed(built->plan.ledger, err);
    std::string told;
    if (s.verbose || s.dry_run) {
        // What each import changed comes before the plan that places its song.
        for (const Item& item : built->items)
            if (!item.report.empty()) told += item.name + ": " + item.report;
        told += plan_text(built->plan, built->items, !s.verbose);
    }
    std::vector<io::Patch> patches = take_writes(built->plan, built->items);
    io::Expected<void> written;
    if (s.patch)
        written = write_patch(*reader, patches, s);
    else if (into_image)
        written =
            write_with_record(image, *reader, *early, *before, *record, *built, patches, s, err);
    image.tell_if_read_only(err, "soundtrack");
    // Once the image or the patch is replaced the change is made, whatever fails after it,
    // and a report lost after it must not read as a refused run either.
    bool changed = image.replaced() ||
                   (s.patch && (written || written.refusal().cause == io::Cause::after_change));
    if (changed) io::mark_replaced(out);
    if (!written) return changed ? after_change(written.refusal()) : written.refusal();
    out << told;
    return io::kSuccess;
}

} // namespace soundtrack
