// The one way the toolkit reads a ROM image in place: clipped to the image's size, with
// whatever lies past its end read as zeros, so that a cut image still maps and dumps. A read
// inside the image that fails, or comes back short because the file shrank, is a failure and
// never the image's end: an I/O error must not turn data that exists into zeros.
#pragma once

#include "io/file_io.h"
#include "io/image_update.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace io {

// Reads up to bytes.size() bytes at a file offset and says how many arrived (fewer only at
// the end of the file), or nothing when the read failed (errno says why).
using ReadAt = std::function<std::optional<std::size_t>(std::int64_t, std::span<std::uint8_t>)>;

// One stretch wanted: bytes.size() bytes from offset.
struct ReadRequest {
    std::int64_t offset;
    std::span<std::uint8_t> bytes;
};

class ImageReader {
  public:
    ImageReader(std::int64_t size, ReadAt read_at) : size_(size), read_at_(std::move(read_at)) {}
    // An image held in memory; it must outlive the reader.
    static ImageReader over(std::span<const std::uint8_t> image);
    // An open file, read through its descriptor (its stdio position is left alone); none
    // when its size cannot be had.
    static std::optional<ImageReader> of(File& file);
    // The file an update holds locked, through the descriptor it will copy from.
    static std::optional<ImageReader> of(const ImageUpdate& image);

    std::int64_t size() const { return size_; }
    // Fills bytes from offset: the image's own bytes, zeros outside it. False when a read
    // inside it failed or came back short.
    bool read(std::int64_t offset, std::span<std::uint8_t> bytes);
    // Every request, with as few reads of the file as their places allow: requests lying
    // close together (within kGatherSpan bytes from the first) share one read.
    bool read_all(std::span<const ReadRequest> requests);
    // errno of the read that failed; 0 when it came back short.
    int error() const { return error_; }

    // Two pages: a wider span saves reads but costs more in fresh pages of the buffer than
    // the reads it saves (bench/README.md, "Reading the image in a handful of calls").
    static constexpr std::int64_t kGatherSpan = 8 * 1024;

  private:
    bool read_window(std::span<const ReadRequest* const> window);

    std::int64_t size_;
    ReadAt read_at_;
    int error_ = 0;
    std::vector<std::uint8_t> window_; // a gathered read's bytes
};

} // namespace io
