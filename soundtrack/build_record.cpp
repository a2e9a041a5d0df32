/*
 * Works out the ledger a build leaves behind and writes it, with the build's reverse patch, beside
 * the manifest. next_ledger adds the new build to a copy of the old ledger; record_build hands
 * both files to a Record, which keeps them pending until publish puts them in place together. The
 * caller changes the image between those two calls, so a file that cannot be written is refused
 * while the image is still untouched. A Record takes the folder's lock when it is made, and
 * locked() must be asked before files are added.
 */
#include "soundtrack/build_record.h"

#include "soundtrack/place_rules.h"

#include "formats/patch.h"
#include "io/text_format.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace soundtrack {

namespace {

namespace fs = std::filesystem;

io::Refusal unwritable(const std::string& path, int error) {
    return io::refusal(io::Cause::unwritable,
                       io::format("soundtrack: cannot write '%s'\n", path.c_str()), path, error,
                       io::Stream::err);
}

// "album/music.toml" gives "album"; a bare "music.toml" has an empty parent path and gives ".", so
// that there is a folder to lock.
std::string folder_of(const std::string& manifest) {
    std::string folder = fs::path(manifest).parent_path().string();
    return folder.empty() ? "." : folder;
}

// The parts of the last build's places that this build did not write over. A place still the
// soundtrack's own keeps its bytes, so each part's CRC32 is taken anew. A place written over
// since is held whole while no write of this build covers any of it and a declared free range
// reaches it: elsewhere nothing would take it anyway, and it is told once.
void carry_places(const CheckedPlaces& checked, std::span<const formats::FreeRange> free,
                  io::ImageReader& image, std::vector<LedgerPlace>& places) {
    // On entry `places` holds just what this build writes. The spans are copied out first because
    // the loops below append to the same vector, and a carried place must not count as a write.
    std::vector<formats::ImageSpan> writes;
    for (const LedgerPlace& place : places) writes.push_back(place.span);
    writes = formats::merged(std::move(writes));
    // An old place of 0x40 bytes at 0x100, with a write of 0x10 bytes at 0x110, leaves 0x10 bytes
    // at 0x100 and 0x20 at 0x120. The CRC32s come from the image before its update, which holds
    // because no write touches these parts. A part that yields no CRC32 is left out.
    for (const LedgerPlace& own : checked.own)
        for (const formats::ImageSpan& part : outside(own.span, writes))
            if (auto crc = crc_at(image, part))
                places.push_back({own.item, part, *crc, false, std::nullopt});
    // `last` is the range's final byte, hence the + 1: 0x200 to 0x2FF is 0x100 bytes. An overlap
    // is enough; the place need not lie wholly inside.
    auto in_free = [&](const formats::ImageSpan& span) {
        return std::any_of(free.begin(), free.end(), [&](const formats::FreeRange& range) {
            return span.overlaps({range.first, range.last - range.first + 1});
        });
    };
    // What is left outside the writes covers the whole place only if no write touched it. The
    // entry is carried as recorded: a CRC32 taken from the present bytes would pass another tool's
    // data off as the soundtrack's own.
    for (const LedgerPlace& changed : checked.changed)
        if (covers(outside(changed.span, writes), changed.span) && in_free(changed.span))
            places.push_back(changed);
}

} // namespace

Ledger next_ledger(const Ledger& old, const CheckedPlaces& checked,
                   std::span<const formats::FreeRange> free, std::vector<LedgerPlace> written,
                   io::ImageReader& before, const ImageSums& sums, const std::string& manifest) {
    LedgerBuild build;
    // Counted on from the newest build, not from how many are kept: after build 9 comes 10 even
    // when older ones have been dropped. The number goes into the reverse patch's name, so it must
    // not repeat among the kept builds.
    build.number = old.builds.empty() ? 1 : old.builds.back().number + 1;
    build.before = sums.before;
    build.after = sums.after;
    build.undo = undo_name(manifest, build.number);
    build.places = std::move(written);
    carry_places(checked, free, before, build.places);
    std::stable_sort(
        build.places.begin(), build.places.end(),
        [](const LedgerPlace& a, const LedgerPlace& b) { return a.span.offset < b.span.offset; });
    // The places of the builds before are in their reverse patches, with the rest of the
    // ledger as it was: only the newest build's are read on every build.
    Ledger next = old;
    for (LedgerBuild& earlier : next.builds) earlier.places.clear();
    next.builds.push_back(std::move(build));
    // The oldest builds stand first and go first. The size test also keeps the unsigned
    // subtraction from wrapping round.
    if (next.builds.size() > kKeptBuilds)
        next.builds.erase(next.builds.begin(),
                          next.builds.begin() + std::ptrdiff_t(next.builds.size() - kKeptBuilds));
    return next;
}

// Applies the patches in order to a copy, so where two overlap the later one wins. A patch past
// the end grows the copy and any gap is zero: 2 bytes at offset 6 of a 4-byte image give 8 bytes,
// with bytes 4 and 5 zero.
std::vector<std::uint8_t> patched(std::span<const std::uint8_t> image,
                                  std::span<const io::Patch> patches) {
    std::vector<std::uint8_t> target(image.begin(), image.end());
    for (const io::Patch& patch : patches) {
        if (patch.offset + std::int64_t(patch.bytes.size()) > std::int64_t(target.size()))
            target.resize(std::size_t(patch.offset) + patch.bytes.size());
        std::copy(patch.bytes.begin(), patch.bytes.end(), target.begin() + patch.offset);
    }
    return target;
}

// The lock is made from `folder_`, so that member has to be declared before `lock_`. A constructor
// cannot return a refusal; locked() tells how it went.
Record::Record(const std::string& manifest, std::ostream& err)
    : folder_(folder_of(manifest)), lock_(folder_, io::LockWait{&err}) {}

io::Expected<void> Record::locked() const {
    if (lock_.error() == 0) return {};
    return io::refusal(io::Cause::unwritable,
                       io::format("soundtrack: cannot lock the folder '%s'\n", folder_.c_str()),
                       folder_, lock_.error(), io::Stream::err);
}

// Flushes every file started so far, not just this one.
io::Expected<void> Record::add(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (auto started = start(path, bytes); !started) return started;
    return flush();
}

io::Expected<void> Record::start(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string name = fs::path(path).filename().string();
    io::remove_leftovers(folder_, [&](std::string_view target) { return target == name; });
    // The entry stays in `files_` even when creating or writing it fails, so after a refusal the
    // Record is to be given up, not published.
    io::PendingFile& file = files_.emplace_back();
    io::OutputResult done = file.create(path, io::PendingFile::Sync::durable);
    if (done) done = file.write(bytes);
    if (!done) return unwritable(path, done.failure->error);
    // Only a head start for flush(), which checks the flush itself.
    if (!file.in_place())
        static_cast<void>(::sync_file_range(file.descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE));
    return {};
}

io::Expected<void> Record::flush() {
    // `flushed_` outlives the call: files finished earlier are not finished again, which lets
    // publish() call this once more after record_build has.
    for (; flushed_ < files_.size(); ++flushed_)
        if (io::OutputResult done = files_[flushed_].finish(); !done)
            return unwritable(files_[flushed_].target(), done.failure->error);
    return {};
}

// Old reverse patches are removed only once the new ledger, which no longer lists them, is in
// place. By then the build is recorded, so a failed removal is just told, and a file already
// missing counts as removed.
io::Expected<void> Record::publish(const std::vector<std::string>& gone, std::ostream& err) {
    if (auto flushed = flush(); !flushed) return flushed;
    // Filled in the order of `files_`, so the index a failure reports leads back to its target.
    std::vector<io::PendingFile*> set;
    for (io::PendingFile& file : files_) set.push_back(&file);
    if (auto failed = io::publish_set(set, true))
        return unwritable(set[failed->file]->target(), failed->failure.error);
    for (const std::string& path : gone)
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            err << io::format("soundtrack: cannot remove '%s': %s\n", path.c_str(),
                              std::strerror(errno));
    return {};
}

// `next` must hold at least one build, as next_ledger's result does, since the last one names the
// reverse patch.
io::Expected<std::vector<std::string>> record_build(Record& record, const std::string& manifest,
                                                    const Ledger& old, const Ledger& next,
                                                    std::span<const std::uint8_t> undo) {
    std::string ledger = ledger_path(manifest);
    if (auto added = record.start(beside_ledger(ledger, next.builds.back().undo), undo); !added)
        return added.refusal();
    std::string text = ledger_text(next);
    if (auto added = record.start(ledger, std::vector<std::uint8_t>(text.begin(), text.end()));
        !added)
        return added.refusal();
    if (auto flushed = record.flush(); !flushed) return flushed.refusal();
    // The reverse patches of builds that fell out of the ledger: with 3, 4 and 5 before and 4, 5
    // and 6 now, that of build 3. They are only listed here, because the old ledger still refers
    // to them until publish().
    std::vector<std::string> gone;
    for (const LedgerBuild& build : old.builds)
        if (std::none_of(next.builds.begin(), next.builds.end(),
                         [&](const LedgerBuild& kept) { return kept.number == build.number; }))
            gone.push_back(beside_ledger(ledger, build.undo));
    return gone;
}

} // namespace soundtrack
