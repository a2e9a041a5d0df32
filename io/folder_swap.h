// A folder replaced whole (an export): the new folder is made beside the old one
// ("FOLDER.part-XXXXXXXX"), filled, flushed and put in its place with one rename, so that a
// failure, a kill or a power loss leaves the old folder or the new one and never a mix of
// the two. Nothing is written through a symbolic link inside the folder: every file is made
// anew in the new folder. What the old folder holds besides the files written is kept in the
// new one (hard links, its folders made anew), but the temporary files of killed runs are
// left behind with it.
//
// The folder it lies in is locked for the whole swap, so that two swaps of one folder never
// meet, and so is the folder itself, so that a run writing into it (under its DirectoryLock)
// never writes into a folder that is about to go. The next swap removes what killed ones left.
#pragma once

#include "io/directory_lock.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace io {

enum class SwapStep : std::uint8_t {
    lock,            // the folder, or the one it lies in, could not be locked
    open,            // the folder could not be looked at, or is no folder
    working_folder,  // the folder is the working folder or holds it, which a swap would leave
                     // in the old folder, emptied
    create,          // the new folder, a folder in it or one of its files could not be made
    write,           // a file's bytes could not be written, or its close failed
    carry,           // a file of the old folder could not be kept in the new one
    flush,           // the new folder could not be flushed to the disk
    swap,            // the new folder could not be renamed into the old one's place
    directory_flush, // it is in place, but the folder it lies in could not be flushed
};

// The step that failed, its errno (ETIMEDOUT: another run held a lock past the wait's limit)
// and the path it is about: the folder as named, a file in it, or the folder it lies in.
struct SwapFailure {
    SwapStep step;
    int error = 0;
    std::string path;
    bool beside = false; // the path is the folder it lies in, where the new one is made
};

class FolderSwap {
  public:
    FolderSwap() = default;
    FolderSwap(const FolderSwap&) = delete;
    FolderSwap& operator=(const FolderSwap&) = delete;
    ~FolderSwap(); // removes the new folder unless it was swapped in

    // Locks the folder `folder` lies in and the folder itself (waiting as `wait` says) and
    // removes what killed swaps left. A symbolic link naming the folder is followed, here and
    // once. The new folder (and any missing folder it lies in) is made by the first add().
    std::optional<SwapFailure> begin(const std::string& folder, const LockWait& wait);
    // After begin(): whether the folder was there, and whether it holds anything.
    bool existed() const { return old_fd_ >= 0; }
    bool holds_files() const;

    // The file `name` ("songs/00.mml") in the new folder, its folders made as needed, with
    // the permission bits of the old folder's file of that name. Not flushed yet.
    std::optional<SwapFailure> add(const std::string& name, std::span<const std::uint8_t> bytes);
    // Keeps the old folder's other files, flushes the new folder and renames it into place,
    // then flushes the folder it lies in and removes the old one.
    std::optional<SwapFailure> commit();
    // The errno of the removal of the old folder after a commit, or 0: it is left beside the
    // new one then, and the next swap removes it.
    int old_left() const { return old_left_; }

  private:
    std::optional<SwapFailure> failure(SwapStep step, int error, const std::string& name = {});
    std::optional<SwapFailure> make_folders(const std::string& name);
    std::optional<SwapFailure> swap_in();

    std::string given_;  // the folder as named, for failures
    std::string real_;   // the folder, a link to it followed
    std::string parent_; // the folder it lies in
    std::string temp_;   // the new folder until it is swapped in, then the old one
    int old_fd_ = -1;
    int new_fd_ = -1;
    bool swapped_ = false;
    int old_left_ = 0;
    std::optional<DirectoryLock> parent_lock_, folder_lock_;
};

} // namespace io
