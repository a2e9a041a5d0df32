/*
 * Each factory pairs the image's size, taken once, with a callback that fetches bytes from memory
 * or a descriptor. read() clips a request to that size before calling it, so no callback is asked
 * for bytes outside the image. read_all() sorts and groups its requests and hands each group to
 * read_window(), which also goes through read(), so clipping and error_ are handled in one place.
 */
#include "io/image_reader.h"

#include "io/read_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace io {

ImageReader ImageReader::over(std::span<const std::uint8_t> image) {
    return ImageReader(std::int64_t(image.size()),
                       [image](std::int64_t offset, std::span<std::uint8_t> bytes) {
                           auto at = std::size_t(offset);
                           // Needs offset within the image, as read() ensures; past the end the
                           // unsigned subtraction would wrap.
                           std::size_t n = std::min(bytes.size(), image.size() - at);
                           std::copy_n(image.begin() + std::ptrdiff_t(at), n, bytes.begin());
                           return std::optional<std::size_t>(n);
                       });
}

std::optional<ImageReader> ImageReader::of(File& file) {
    auto size = file ? file.size() : std::nullopt;
    if (!size) return std::nullopt;
    int fd = fileno(file.get());
    // Only the descriptor number is captured, so the file must stay open while the reader is used.
    return ImageReader(*size, [fd](std::int64_t offset, std::span<std::uint8_t> bytes) {
        return read_descriptor(fd, offset, bytes);
    });
}

std::optional<ImageReader> ImageReader::of(const ImageUpdate& image) {
    auto size = image.size();
    if (!size) return std::nullopt;
    // Held by reference: the update must outlive the reader and not move.
    return ImageReader(*size, [&image](std::int64_t offset, std::span<std::uint8_t> bytes) {
        return image.read_at(offset, bytes);
    });
}

bool ImageReader::read(std::int64_t offset, std::span<std::uint8_t> bytes) {
    // bytes[from, to) lie inside the image; only those outside are cleared, since a gathered
    // read fills a large buffer.
    auto n = std::int64_t(bytes.size());
    std::int64_t from = std::clamp<std::int64_t>(-offset, 0, n);
    // With size 100, 16 bytes from -4 give from 4, to 16; from 96 they give 0 and 4. Past the end,
    // to stops at from and all is zeroed.
    std::int64_t to = std::clamp<std::int64_t>(size_ - offset, from, n);
    std::fill(bytes.begin(), bytes.begin() + from, std::uint8_t{0});
    std::fill(bytes.begin() + to, bytes.end(), std::uint8_t{0});
    if (from == to) return true;
    // A callback may return nothing without setting errno, as ImageUpdate::read_at() does when not
    // open; a stale value must not be reported.
    errno = 0;
    auto got = read_at_(offset + from, bytes.subspan(std::size_t(from), std::size_t(to - from)));
    if (got && std::int64_t(*got) == to - from) return true;
    error_ = got ? 0 : errno;
    return false;
}

bool ImageReader::read_window(std::span<const ReadRequest* const> window) {
    if (window.size() == 1) return read(window[0]->offset, window[0]->bytes);
    std::int64_t begin = window.front()->offset, end = begin;
    // Sorted by offset, not by end: an earlier, longer request may reach furthest.
    for (const ReadRequest* r : window)
        end = std::max(end, r->offset + std::int64_t(r->bytes.size()));
    window_.resize(std::size_t(end - begin));
    if (!read(begin, window_)) return false;
    for (const ReadRequest* r : window)
        std::copy_n(window_.begin() + std::ptrdiff_t(r->offset - begin), r->bytes.size(),
                    r->bytes.begin());
    return true;
}

bool ImageReader::read_all(std::span<const ReadRequest> requests) {
    std::vector<const ReadRequest*> order;
    order.reserve(requests.size());
    for (const ReadRequest& r : requests) order.push_back(&r);
    std::sort(order.begin(), order.end(),
              [](const ReadRequest* a, const ReadRequest* b) { return a->offset < b->offset; });
    std::size_t first = 0;
    // The extra turn at order.size() reads the last group; with no requests the loop never runs.
    for (std::size_t i = 1; i <= order.size(); ++i) {
        bool joins = i < order.size() && order[i]->offset + std::int64_t(order[i]->bytes.size()) -
                                                 order[first]->offset <=
                                             kGatherSpan;
        if (joins) continue;
        if (!read_window(std::span(order).subspan(first, i - first))) return false;
        first = i;
    }
    return true;
}

} // namespace io
