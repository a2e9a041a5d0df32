/*
 * Turns a build's writes into a patch file by comparing the image's old bytes with a changed copy
 * in memory. write_patch joins the writes into spans, reads the image into one buffer, sets aside
 * the old bytes under the spans, applies the writes in that same buffer and hands both sides to
 * the patch maker. The checksum and the old bytes must be taken before the writes go in, since the
 * buffer then no longer holds them. write_patch does not call check_patch_path, so a caller that
 * needs that check has to make it first.
 */
#include "soundtrack/patch_output.h"

#include "formats/image_span.h"
#include "formats/patch.h"
#include "io/retry.h"
#include "io/text_format.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <sys/stat.h>

namespace soundtrack {

namespace {

namespace fs = std::filesystem;

io::Refusal refuse(io::Cause cause, std::string text, const std::string& path = {}, int error = 0) {
    return io::refusal(cause, std::move(text), path, error, io::Stream::err);
}

// Device and inode numbers decide when both files exist, which sees through hard links as well as
// symbolic ones.
bool same_file(const std::string& a, const std::string& b) {
    struct stat first {
    }, second{};
    if (io::retried([&] { return ::stat(a.c_str(), &first); }) == 0 &&
        io::retried([&] { return ::stat(b.c_str(), &second); }) == 0)
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    // A patch not yet written has no inode, so the names are compared with links followed as far
    // as the path exists. An error on either side counts as different files.
    std::error_code ea, eb;
    fs::path real_a = fs::weakly_canonical(a, ea), real_b = fs::weakly_canonical(b, eb);
    return !ea && !eb && real_a == real_b;
}

// The stretches the writes cover, ascending, each joined with any it overlaps or touches.
std::vector<formats::ImageSpan> covered(std::span<const io::Patch> writes) {
    std::vector<formats::ImageSpan> spans;
    for (const io::Patch& write : writes)
        if (!write.bytes.empty())
            spans.push_back({write.offset, static_cast<std::int64_t>(write.bytes.size())});
    // The join below looks only at the last span, so it needs them by ascending offset.
    std::sort(spans.begin(), spans.end(),
              [](const auto& a, const auto& b) { return a.offset < b.offset; });
    std::vector<formats::ImageSpan> joined;
    for (const formats::ImageSpan& span : spans) {
        // end() is one past the last byte, so 4 bytes at 0x100 and 2 at 0x104 join into 6 at
        // 0x100. The max keeps the longer end when one span lies inside another.
        if (!joined.empty() && span.offset <= joined.back().end())
            joined.back().size = std::max(joined.back().end(), span.end()) - joined.back().offset;
        else
            joined.push_back(span);
    }
    return joined;
}

// The image read once, with room for writes past its end, so that it is never copied.
io::Expected<std::vector<std::uint8_t>>
read_image(io::ImageReader& reader, std::span<const formats::ImageSpan> spans, const Settings& s) {
    std::int64_t size = reader.size();
    // An image of 0x1000 bytes with 0x20 written at 0xFF0 needs a buffer of 0x1010.
    for (const formats::ImageSpan& span : spans) size = std::max(size, span.end());
    std::vector<std::uint8_t> image;
    try {
        image.resize(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return refuse(io::Cause::unreadable,
                      io::format("soundtrack: not enough memory to hold the ROM image '%s' "
                                 "(%lld bytes) for the patch\n",
                                 s.rom_file.c_str(), static_cast<long long>(size)));
    }
    // Only the image's own length is read; the room past it stays zero until a write fills it.
    if (reader.read(0, std::span(image).first(static_cast<std::size_t>(reader.size()))))
        return image;
    return refuse(io::Cause::unreadable,
                  io::format("soundtrack: cannot read the ROM image '%s'\n", s.rom_file.c_str()),
                  s.rom_file, reader.error());
}

io::Expected<std::vector<std::uint8_t>> patch_bytes(const formats::Original& source,
                                                    std::span<const std::uint8_t> target,
                                                    const std::string& path) {
    // The ending is matched exactly, letter case included; any other name gets an IPS patch.
    if (path.ends_with(".bps")) return formats::make_bps_from(source, target);
    formats::IpsPatch ips = formats::make_ips_from(source, target);
    if (ips.status == formats::IpsStatus::ok) return std::move(ips.bytes);
    return refuse(io::Cause::bad_input,
                  io::format("soundtrack: an IPS patch cannot change offset 0x%llX: its "
                             "offsets end below 16 MiB; write a .bps patch instead\n",
                             static_cast<unsigned long long>(ips.offset)));
}

io::Expected<void> publish(const std::string& path, std::span<const std::uint8_t> bytes) {
    io::OutputResult written = io::replace_file(path, bytes);
    if (written) return {};
    // By this step the new file is already in place, so the cause tells of a change made, not of a
    // failed write.
    if (written.failure->step == io::OutputStep::directory_flush)
        return refuse(io::Cause::after_change,
                      io::format("soundtrack: the patch '%s' was written, but the change could "
                                 "not be flushed to disk: %s\n",
                                 path.c_str(), std::strerror(written.failure->error)));
    return refuse(io::Cause::unwritable,
                  io::format("soundtrack: cannot write the patch '%s'\n", path.c_str()), path,
                  written.failure->error);
}

} // namespace

io::Expected<void> check_patch_path(const Settings& s) {
    if (!s.patch || !same_file(*s.patch, s.rom_file)) return {};
    return refuse(io::Cause::command_line,
                  io::format("soundtrack: the patch '%s' is the ROM image '%s' itself; give the "
                             "patch a file of its own\n",
                             s.patch->c_str(), s.rom_file.c_str()));
}

io::Expected<void> write_patch(io::ImageReader& reader, std::span<const io::Patch> writes,
                               const Settings& s) {
    std::vector<formats::ImageSpan> spans = covered(writes);
    auto image = read_image(reader, spans, s);
    if (!image) return image.refusal();
    const std::span<const std::uint8_t> before =
        std::span(*image).first(static_cast<std::size_t>(reader.size()));
    formats::Original source{reader.size(), formats::crc32_of(before), {}};
    std::vector<std::vector<std::uint8_t>> kept(spans.size()); // the image's bytes under them
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Bytes past the image's end have no old value. In an image of 0x1000 bytes, a span from
        // 0xFF0 to 0x1010 keeps 16 bytes, and one starting at 0x1000 is skipped.
        std::int64_t end = std::min(spans[i].end(), source.size);
        if (spans[i].offset >= end) continue;
        kept[i].assign(before.begin() + spans[i].offset, before.begin() + end);
        source.stretches.push_back({spans[i].offset, kept[i]});
    }
    // Applied in the order given, so where two writes overlap the later one wins.
    for (const io::Patch& write : writes)
        std::copy(write.bytes.begin(), write.bytes.end(), image->begin() + write.offset);
    auto bytes = patch_bytes(source, *image, *s.patch);
    if (!bytes) return bytes.refusal();
    return publish(*s.patch, *bytes);
}

} // namespace soundtrack
