#include "io/image_update.h"

#include "io/directory_lock.h"
#include "io/file_attributes.h"
#include "io/file_kind.h"
#include "io/output_steps.h"
#include "io/read_descriptor.h"
#include "io/retry.h"
#include "io/text_format.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace io {

namespace {

constexpr std::size_t kGroupEntryRoom = 16 * 1024; // getgrgid_r's buffer: any group's entry

// Opened without blocking (a FIFO has no writer to wait for); only a regular file is kept.
// What is no regular file leaves errno EISDIR for a directory, 0 for anything else (a
// device or FIFO: nothing the system calls an error).
int open_regular(const std::string& path, int flags, struct stat& held) {
    int fd = open_retried(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fd;
    int error = 0;
    if (retried([&] { return ::fstat(fd, &held); }) != 0)
        error = errno;
    else if (S_ISREG(held.st_mode))
        return fd;
    else if (S_ISDIR(held.st_mode))
        error = EISDIR;
    ::close(fd);
    errno = error;
    return -1;
}

ImageFailure cannot_open(OutputStep step, int error, const std::string& about) {
    return {ImageFault::cannot_open, {step, error}, about};
}

// A lock not taken; a wait that ran out names the run that held it, as far as the system tells.
ImageFailure lock_failure_of(int fd, int error, const std::string& path,
                             std::chrono::milliseconds waited) {
    ImageFailure failure = cannot_open(OutputStep::lock, error, path);
    if (error != ETIMEDOUT) return failure;
    failure.waited = waited;
    failure.holder = lock_holder(fd);
    return failure;
}

// The file's group by name (or number) when this process owns the file, so that a refusal
// names the group it is not in rather than another user; empty otherwise.
std::string foreign_group(const struct stat& held) {
    if (held.st_uid != ::geteuid()) return {};
    std::vector<char> buffer(kGroupEntryRoom);
    struct group entry {};
    struct group* found = nullptr;
    if (::getgrgid_r(held.st_gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return found->gr_name;
    return std::to_string(held.st_gid);
}

// What keeps a file that could be opened from being replaced.
std::optional<ImageFailure> unreplaceable(const struct stat& held) {
    if (held.st_nlink > 1) return ImageFailure{ImageFault::hard_linked, {}, {}};
    if (!may_take_owner_of(held))
        return ImageFailure{ImageFault::foreign_owner, {}, {}, foreign_group(held)};
    return std::nullopt;
}

// What keeps the copy from being made beside the file: a directory this process may not write.
std::optional<ImageFailure> no_room_for_copy(const std::string& path) {
    std::string dir = dir_of(path);
    if (::access(dir.c_str(), W_OK) == 0) return std::nullopt;
    return cannot_open(OutputStep::create, errno, dir);
}

// The words, for a failure that a call's errno explains or for one that says all itself.
Refusal unwritable(std::string message, const ImageFailure& failure) {
    return {Cause::unwritable,     std::move(message), failure.about,
            failure.failure.error, Stream::err,        Reason::alone};
}
Refusal unwritable(std::string message) {
    return {Cause::unwritable, std::move(message), {}, 0, Stream::err, Reason::alone};
}

} // namespace

Refusal refusal_for(const ImageFailure& failure, const std::string& image) {
    const char* name = image.c_str();
    switch (failure.fault) {
    case ImageFault::cannot_open:
        if (failure.failure.step == OutputStep::lock && failure.failure.error == ETIMEDOUT)
            return unwritable(
                format("\nUnable to open ROM image '%s' for update: %s!\n", name,
                       lock_wait_text(failure.about, failure.holder, failure.waited).c_str()));
        // A device or FIFO leaves no errno: what it is says why.
        if (failure.failure.error == 0 && failure.about == image)
            if (auto kind = not_regular_kind(image))
                return unwritable(format("\nROM image '%s' is %s, not a regular file!\n", name,
                                         std::string(*kind).c_str()));
        return unwritable(format("\nUnable to open ROM image '%s' for update!\n", name), failure);
    case ImageFault::hard_linked:
        return unwritable(format("\nROM file '%s' has more than one hard link; copy it to a file "
                                 "of its own first!\n",
                                 name));
    case ImageFault::foreign_owner:
        if (!failure.group.empty())
            return unwritable(format("\nROM file '%s' belongs to the group '%s', which you are not "
                                     "in; copy it to a file of your own first!\n",
                                     name, failure.group.c_str()));
        return unwritable(format("\nROM file '%s' belongs to another user; copy it to a file of "
                                 "your own first!\n",
                                 name));
    case ImageFault::cannot_replace:
        return unwritable(format("\nUnable to write ROM image '%s'!\n", name), failure);
    case ImageFault::not_flushed:
        return unwritable(format("\nthe image was replaced, but the change could not be flushed "
                                 "to disk: %s\n",
                                 std::strerror(failure.failure.error)));
    }
    return unwritable({});
}

Expected<void> ImageUpdate::open(const std::string& path, Mode mode, const LockWait& wait) {
    given_ = path;
    mode_ = mode;
    auto opened = settle(mode == Mode::probe ? open_probe(path) : open_locked(path, wait));
    if (!opened && fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    return opened;
}

Expected<void> ImageUpdate::settle(std::optional<ImageFailure> failure) {
    failure_ = std::move(failure);
    if (!failure_) return {};
    return refusal_for(*failure_, given_);
}

// A run that renamed its copy over the path while this one waited has locked a file that
// is no longer the image: lock again whatever the path names now, within the one limit.
std::optional<ImageFailure> ImageUpdate::open_locked(const std::string& path,
                                                     const LockWait& wait) {
    auto deadline = std::chrono::steady_clock::now() + wait.limit;
    for (;;) {
        struct stat held {
        }, named{};
        fd_ = open_regular(path, O_RDWR, held);
        if (fd_ < 0) return cannot_open(OutputStep::open, errno, path);
        // Rounded up: a wait cut to whole seconds would give up a second early.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(),
                     std::chrono::steady_clock::duration::zero()));
        if (int error = lock_descriptor(fd_, path, {wait.told, left, wait.called_off}); error != 0)
            return lock_failure_of(fd_, error, path, wait.limit);
        if (retried([&] { return ::fstat(fd_, &held); }) != 0)
            return cannot_open(OutputStep::lock, errno, path);
        path_ = follow_links(path);
        if (retried([&] { return ::stat(path_.c_str(), &named); }) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            if (auto refused = take(held)) return refused;
            std::string name = name_of(path_);
            remove_leftovers(dir_of(path_), [&](std::string_view t) { return t == name; });
            return std::nullopt;
        }
        ::close(fd_);
        fd_ = -1;
    }
}

std::optional<ImageFailure> ImageUpdate::open_probe(const std::string& path) {
    struct stat held {};
    fd_ = open_regular(path, O_RDONLY, held);
    if (fd_ < 0 || ::access(path.c_str(), W_OK) != 0)
        return cannot_open(OutputStep::open, errno, path);
    path_ = follow_links(path);
    return take(held);
}

// The checks an opened file passes before it is the one to update.
std::optional<ImageFailure> ImageUpdate::take(const struct stat& held) {
    if (auto refused = unreplaceable(held)) return refused;
    if (auto refused = no_room_for_copy(path_)) return refused;
    size_ = held.st_size;
    permissions_ = held.st_mode & 07777;
    return std::nullopt;
}

void ImageUpdate::tell_if_read_only(std::ostream& err, std::string_view program) const {
    if (!replaced_ || (permissions_ & S_IWUSR) != 0 || ::geteuid() != 0) return;
    err << program
        << format(": warning: '%s' is read-only (mode %04o); replaced it as root all the same, "
                  "keeping its mode\n",
                  given_.c_str(), unsigned(permissions_));
}

std::optional<std::int64_t> ImageUpdate::size() const {
    if (fd_ < 0) return std::nullopt;
    return size_;
}

std::optional<std::size_t> ImageUpdate::read_at(std::int64_t offset,
                                                std::span<std::uint8_t> bytes) const {
    if (fd_ < 0) return std::nullopt;
    return read_descriptor(fd_, offset, bytes);
}

void ImageUpdate::prepare() {
    if (mode_ == Mode::probe || fd_ < 0 || copy_) return;
    PendingFile& copy = copy_.emplace();
    OutputResult result = copy.create(path_, PendingFile::Sync::durable);
    if (result && !copy_owner_and_attributes(fd_, path_, copy.descriptor(), path_))
        result = failed(OutputStep::attributes);
    if (result) result = copy.copy_from(fd_, size_);
    // Only a head start for the flush before the rename, which then waits for little more
    // than the pages the regions change; that flush is checked, this start needs no check.
    if (result && !copy.in_place())
        static_cast<void>(::sync_file_range(copy.descriptor(), 0, 0, SYNC_FILE_RANGE_WRITE));
    copied_ = result;
}

Expected<void> ImageUpdate::replace(std::span<const Patch> regions) {
    return settle(swap_in(regions));
}

std::optional<ImageFailure> ImageUpdate::swap_in(std::span<const Patch> regions) {
    if (mode_ == Mode::probe || fd_ < 0)
        return ImageFailure{ImageFault::cannot_replace, {OutputStep::open, EBADF}, given_};
    prepare();
    OutputResult result = copied_;
    if (result) result = copy_->write_patches(regions);
    if (result) result = copy_->finish();
    if (result) result = copy_->rename_into_place();
    copy_.reset(); // a later replace() starts from the file as it is then
    if (!result) return ImageFailure{ImageFault::cannot_replace, *result.failure, given_};
    replaced_ = true;
    if (int error = sync_directory(dir_of(path_)); error != 0)
        return ImageFailure{ImageFault::not_flushed, {OutputStep::directory_flush, error}, {}};
    return std::nullopt;
}

ImageUpdate::~ImageUpdate() {
    if (fd_ >= 0) ::close(fd_);
}

} // namespace io
