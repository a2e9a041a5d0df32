#include "soundtrack/reversal.h"

#include "soundtrack/place_rules.h"

#include "formats/patch.h"
#include "io/text_format.h"

#include <algorithm>

namespace soundtrack {

namespace {

// Pieces this large keep the buffer's fresh pages few and the reads few.
constexpr std::int64_t kPiece = 256 * 1024;

// The image's bytes where the writes land, before them.
struct Region {
    formats::ImageSpan span;
    std::vector<std::uint8_t> before;
};

std::vector<Region> regions_of(std::span<const io::Patch> writes) {
    std::vector<formats::ImageSpan> spans;
    for (const io::Patch& w : writes) spans.push_back({w.offset, std::int64_t(w.bytes.size())});
    std::vector<Region> regions;
    for (const formats::ImageSpan& span : joined(std::move(spans)))
        regions.push_back({span, std::vector<std::uint8_t>(std::size_t(span.size))});
    return regions;
}

// Copies the part of `from` (the image's bytes at `offset`) that lies in [to_offset,
// to_offset + to.size()) into `to`; whether there was any.
bool copy_overlap(std::span<const std::uint8_t> from, std::int64_t offset,
                  std::span<std::uint8_t> to, std::int64_t to_offset) {
    std::int64_t first = std::max(offset, to_offset);
    std::int64_t end =
        std::min(offset + std::int64_t(from.size()), to_offset + std::int64_t(to.size()));
    if (first >= end) return false;
    std::copy(from.begin() + (first - offset), from.begin() + (end - offset),
              to.begin() + (first - to_offset));
    return true;
}

} // namespace

io::Expected<Reversal> reversal_of(io::ImageReader& image, std::span<const io::Patch> writes,
                                   const std::string& rom, std::string_view ledger) {
    std::vector<Region> regions = regions_of(writes);
    if (!regions.empty() && regions.back().span.end() > image.size())
        return io::refusal(io::Cause::bad_input,
                           "soundtrack: the build would write past the image's end\n",
                           io::Stream::err);
    Reversal r;
    std::vector<std::uint8_t> piece;
    for (std::int64_t at = 0; at < image.size(); at += kPiece) {
        piece.resize(std::size_t(std::min(kPiece, image.size() - at)));
        if (!image.read(at, piece))
            return io::refusal(
                io::Cause::unreadable,
                io::format("soundtrack: cannot read the ROM image '%s'\n", rom.c_str()), rom,
                image.error(), io::Stream::err);
        std::uint32_t crc = formats::crc32_of(piece);
        r.sums.before = formats::crc32_joined(r.sums.before, crc, std::int64_t(piece.size()));
        // A piece no write reaches is the same after the build: its sum is taken once.
        bool written = false;
        for (Region& region : regions)
            written = copy_overlap(piece, at, region.before, region.span.offset) || written;
        for (const io::Patch& w : writes) copy_overlap(w.bytes, w.offset, piece, at);
        if (written) crc = formats::crc32_of(piece);
        r.sums.after = formats::crc32_joined(r.sums.after, crc, std::int64_t(piece.size()));
    }
    std::vector<formats::BpsLiteral> literals;
    for (const Region& region : regions) literals.push_back({region.span.offset, region.before});
    r.patch =
        formats::make_bps_of_literals(image.size(), literals, r.sums.after, r.sums.before, ledger);
    return r;
}

} // namespace soundtrack
