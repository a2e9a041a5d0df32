#include "soundtrack/reversal.h"

#include "soundtrack/place_rules.h"

#include "formats/patch.h"
#include "io/text_format.h"

#include <algorithm>

namespace soundtrack {

namespace {

// Pieces this large keep the buffer's fresh pages few and the reads few.
constexpr std::int64_t kPiece = 256 * 1024;

io::Refusal unreadable(io::ImageReader& image, const std::string& rom) {
    return io::refusal(io::Cause::unreadable,
                       io::format("soundtrack: cannot read the ROM image '%s'\n", rom.c_str()), rom,
                       image.error(), io::Stream::err);
}

// Bytes of the image after the writes, from the write that put them there.
struct Landed {
    std::int64_t offset;
    std::span<const std::uint8_t> bytes;
};

formats::ImageSpan span_of(const io::Patch& write) {
    return {write.offset, std::int64_t(write.bytes.size())};
}

// What the writes leave in the image, by offset: each byte from the last write that reaches
// it. Writes seldom overlap, so only those that do are joined.
std::vector<Landed> landed(std::span<const io::Patch> writes) {
    std::vector<Landed> out;
    for (std::size_t i = 0; i < writes.size(); ++i) {
        formats::ImageSpan span = span_of(writes[i]);
        std::vector<formats::ImageSpan> later;
        for (std::size_t j = i + 1; j < writes.size(); ++j)
            if (span.overlaps(span_of(writes[j]))) later.push_back(span_of(writes[j]));
        for (const formats::ImageSpan& part : outside(span, formats::merged(std::move(later))))
            out.push_back({part.offset, std::span(writes[i].bytes)
                                            .subspan(std::size_t(part.offset - span.offset),
                                                     std::size_t(part.size))});
    }
    std::sort(out.begin(), out.end(),
              [](const Landed& a, const Landed& b) { return a.offset < b.offset; });
    return out;
}

} // namespace

io::Expected<std::uint32_t> crc_of_image(io::ImageReader& image, const std::string& rom) {
    std::uint32_t crc = 0;
    std::vector<std::uint8_t> piece;
    for (std::int64_t at = 0; at < image.size(); at += kPiece) {
        piece.resize(std::size_t(std::min(kPiece, image.size() - at)));
        if (!image.read(at, piece)) return unreadable(image, rom);
        crc = formats::crc32_of(piece, crc);
    }
    return crc;
}

SumBefore::SumBefore(const io::ImageUpdate& image, const std::string& rom)
    : image_(io::ImageReader::of(image)), rom_(rom), thread_([this] { take(); }) {}

void SumBefore::take() {
    if (!image_)
        sum_ = io::refusal(io::Cause::unreadable, "soundtrack: cannot read the ROM image\n",
                           io::Stream::err);
    else
        sum_ = crc_of_image(*image_, rom_);
}

io::Expected<std::uint32_t> SumBefore::get() {
    thread_.join();
    if (!sum_) take();
    return *sum_;
}

io::Expected<Reversal> reversal_of(io::ImageReader& image, std::uint32_t before,
                                   std::span<const io::Patch> writes, const std::string& rom,
                                   std::string_view ledger) {
    std::vector<formats::ImageSpan> spans;
    for (const io::Patch& w : writes) spans.push_back(span_of(w));
    std::vector<formats::ImageSpan> regions = formats::merged(std::move(spans));
    if (!regions.empty() && regions.back().end() > image.size())
        return io::refusal(io::Cause::bad_input,
                           "soundtrack: the build would write past the image's end\n",
                           io::Stream::err);
    formats::BpsOfLiterals patch(image.size(), regions, ledger);
    std::vector<Landed> after = landed(writes);
    auto next = after.begin();
    std::uint32_t after_crc = before;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        // The patch takes the bytes the writes replace, as they are now.
        std::span<std::uint8_t> old = patch.literal(i);
        if (!image.read(regions[i].offset, old)) return unreadable(image, rom);
        // What lands in a region covers it, without a gap: the region is their join.
        std::uint32_t now = 0;
        for (; next != after.end() && next->offset < regions[i].end(); ++next)
            now = formats::crc32_of(next->bytes, now);
        after_crc = formats::crc32_changed(after_crc, image.size(), regions[i].offset,
                                           regions[i].size, formats::crc32_of(old), now);
    }
    return Reversal{{before, after_crc}, std::move(patch).finish(after_crc, before)};
}

} // namespace soundtrack
