// The build reads everything, compiles everything and places everything before the image is
// touched: a refusal at any step leaves it as it was, and the update itself is all or nothing.
#include "soundtrack/build.h"

#include "game_image/image_music.h"
#include "soundtrack/items.h"
#include "soundtrack/manifest.h"
#include "soundtrack/plan.h"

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

io::Expected<void> open_image(io::ImageUpdate& image, const Settings& s, std::ostream& err,
                              const std::atomic<bool>* called_off = nullptr) {
    bool only_read = s.dry_run || s.patch.has_value();
    return image.open(s.rom_file,
                      only_read ? io::ImageUpdate::Mode::probe : io::ImageUpdate::Mode::update,
                      io::LockWait{&err, io::kDefaultLockWait, called_off});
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
    std::vector<std::uint8_t> target = *source;
    for (const io::Patch& patch : patches) {
        if (patch.offset + std::int64_t(patch.bytes.size()) > std::int64_t(target.size()))
            target.resize(std::size_t(patch.offset) + patch.bytes.size());
        std::copy(patch.bytes.begin(), patch.bytes.end(), target.begin() + patch.offset);
    }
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

} // namespace

io::Outcome build_music(const Settings& s, std::ostream& out, std::ostream& err) {
    io::ImageUpdate image;            // locked from its opening to its replacement
    std::optional<EarlyUpdate> early; // torn down before the image
    if (!s.dry_run && !s.patch) early.emplace(image, s, err);
    auto manifest = read_manifest(s.manifest);
    if (!manifest) return manifest.refusal();
    if (auto opened = early ? early->opened() : open_image(image, s, err); !opened)
        return opened.refusal();
    auto reader = io::ImageReader::of(image);
    if (!reader) return refuse(io::Cause::unreadable, "soundtrack: cannot read the ROM image\n");
    auto map = game_image::game_map(*reader, s.rom_file);
    if (!map) return map.refusal();
    // Encoding a sound file takes a while: on a terminal each one is named as it starts.
    ItemOptions making{&err, !s.quiet && isatty(STDERR_FILENO) != 0,
                       std::max(1U, io::usable_cores() - (early ? 1 : 0))};
    auto items = make_items(*manifest, *map, making);
    if (!items) return items.refusal();
    auto plan = plan_build(*manifest, s.manifest, *items, *map);
    if (!plan) return plan.refusal();
    std::string told = s.verbose ? plan_text(*plan, *items) : std::string();
    std::vector<io::Patch> patches = take_writes(*plan, *items);
    io::Expected<void> written;
    if (s.patch)
        written = write_patch(*reader, patches, s);
    else if (!s.dry_run) {
        early->copied();
        written = image.replace(patches);
    }
    if (!written) return written.refusal();
    out << told;
    return io::kSuccess;
}

} // namespace soundtrack
