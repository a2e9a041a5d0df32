// An undo changes the image only when it is the very image the last build wrote (by its
// CRC32, which the reverse patch checks again), so that work done since by another tool is
// never silently thrown away.
#include "soundtrack/undo.h"

#include "soundtrack/build.h"
#include "soundtrack/build_record.h"
#include "soundtrack/ledger.h"

#include "formats/patch.h"
#include "io/file_io.h"
#include "io/image_reader.h"
#include "io/standard_output.h"
#include "io/text_format.h"

namespace soundtrack {

namespace {

// A reverse patch gives back an image of the size the build found; one of more than this is
// no image of the game's.
constexpr std::int64_t kLargestImage = 64 * 1024 * 1024;

io::Refusal refuse(std::string text) {
    return io::refusal(io::Cause::bad_input, std::move(text), io::Stream::err);
}

io::Expected<std::vector<std::uint8_t>> read_image(io::ImageUpdate& image, const Settings& s) {
    auto reader = io::ImageReader::of(image);
    std::vector<std::uint8_t> bytes(reader ? std::size_t(reader->size()) : 0);
    if (reader && reader->read(0, bytes)) return bytes;
    return io::refusal(
        io::Cause::unreadable,
        io::format("soundtrack: cannot read the ROM image '%s'\n", s.rom_file.c_str()), s.rom_file,
        reader ? reader->error() : 0, io::Stream::err);
}

io::Expected<std::vector<std::uint8_t>> read_patch(const std::string& path) {
    io::WholeText read = io::read_whole_text(path, kLargestImage);
    if (read.text) return std::vector<std::uint8_t>(read.text->begin(), read.text->end());
    return io::refusal(io::Cause::unreadable,
                       io::format("soundtrack: cannot read the undo patch '%s'\n", path.c_str()),
                       path, read.failure.error, io::Stream::err);
}

// The image before the build and the patch's metadata, from the image it wrote and its reverse
// patch.
io::Expected<formats::BpsResult> image_before(const LedgerBuild& last,
                                              std::span<const std::uint8_t> now,
                                              const std::string& patch_path, const Settings& s) {
    if (std::uint32_t crc = formats::crc32_of(now); crc != last.after)
        return refuse(io::format("soundtrack: '%s' is not the image build %d wrote (its CRC32 is "
                                 "0x%08X, not 0x%08X); nothing was changed\n",
                                 s.rom_file.c_str(), last.number, crc, last.after));
    auto patch = read_patch(patch_path);
    if (!patch) return patch.refusal();
    formats::BpsResult result = formats::apply_bps(*patch, now, kLargestImage);
    if (result.status == formats::BpsStatus::ok && formats::crc32_of(result.target) == last.before)
        return result;
    return refuse(io::format("soundtrack: the undo patch '%s' does not lead from this image to the "
                             "one before build %d; nothing was changed\n",
                             patch_path.c_str(), last.number));
}

// The stretches where the two images differ, as the update writes them.
std::vector<io::Patch> differences(std::span<const std::uint8_t> now,
                                   std::span<const std::uint8_t> before) {
    std::vector<io::Patch> patches;
    for (std::size_t at = 0; at < before.size();) {
        if (at < now.size() && now[at] == before[at]) {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < before.size() && (end >= now.size() || now[end] != before[end])) ++end;
        patches.push_back(
            {std::int64_t(at),
             {before.begin() + std::ptrdiff_t(at), before.begin() + std::ptrdiff_t(end)}});
        at = end;
    }
    return patches;
}

// The ledger as it was before the build: the patch's metadata, where it is one; else the
// ledger without its newest build, whose places are then unknown (the next build is as careful
// as one without a ledger).
std::string ledger_before(const formats::BpsResult& patch, Ledger ledger, const std::string& path) {
    if (parse_ledger(patch.metadata, path)) return patch.metadata;
    ledger.builds.pop_back();
    return ledger_text(ledger);
}

} // namespace

io::Outcome undo_build(const Settings& s, std::ostream& out, std::ostream& err) {
    // The image is locked before the manifest's folder, as a build locks them: two runs on the
    // same soundtrack never hold one lock each while waiting for the other.
    io::ImageUpdate image;
    if (auto opened = open_image(image, s, err); !opened) return opened.refusal();
    Record record(s.manifest, err); // the manifest's folder locked until the ledger is written
    if (auto locked = record.locked(); !locked) return locked.refusal();
    std::string path = ledger_path(s.manifest);
    auto ledger = read_ledger(path);
    if (!ledger) return ledger.refusal();
    if (ledger->builds.empty())
        return refuse(io::format("soundtrack: '%s' has no build to undo\n", path.c_str()));
    LedgerBuild last = ledger->builds.back();
    auto now = read_image(image, s);
    if (!now) return now.refusal();
    std::string patch_path = beside_ledger(path, last.undo);
    auto before = image_before(last, *now, patch_path, s);
    if (!before) return before.refusal();
    if (before->target.size() != now->size())
        return refuse("soundtrack: the undo patch changes the image's size; nothing was changed\n");
    std::string text = ledger_before(*before, *ledger, patch_path);
    if (auto added = record.add(path, std::vector<std::uint8_t>(text.begin(), text.end())); !added)
        return added.refusal();
    // An image replaced whose folder could not be flushed is the image before the build: the
    // ledger before it goes in too, and the refusal is told.
    io::Expected<void> written = image.replace(differences(*now, before->target));
    if (!written && !image.replaced()) return written.refusal();
    io::mark_replaced(out); // the change is done, whatever fails after it
    auto published = record.publish({patch_path}, err);
    if (!written) return after_change(written.refusal());
    if (!published) return after_change(published.refusal());
    auto left = parse_ledger(text, path);
    out << io::format("build %d undone: %zu more to undo\n", last.number,
                      left ? left->builds.size() : 0);
    return io::kSuccess;
}

} // namespace soundtrack
