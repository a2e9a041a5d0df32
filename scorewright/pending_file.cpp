#include "scorewright/pending_file.h"

#include <cstdio>
#include <filesystem>
#include <random>

namespace scorewright {

namespace {
constexpr int kNameAttempts = 16;
}

PendingFile::~PendingFile() {
    file_.close();
    if (!temp_.empty()) std::remove(temp_.c_str());
}

bool PendingFile::create(const std::string& target) {
    target_ = target;
    // A directory of that name could never be replaced by the finished file.
    std::error_code ignored;
    if (std::filesystem::is_directory(target, ignored)) return false;
    std::random_device entropy;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".part-%08x", static_cast<unsigned>(entropy()));
        std::string temp = target + suffix;
        // "x": never reuse, and so never clobber, a file that already has this name
        file_ = formats::File::open(temp, "wbx");
        if (file_) {
            temp_ = temp;
            return true;
        }
        if (!formats::File::open(temp, "rb")) return false; // no such name could be made
    }
    return false;
}

bool PendingFile::finish(std::span<const std::uint8_t> bytes) {
    bool written = file_.write(bytes);
    return file_.close() && written;
}

bool PendingFile::publish() {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    temp_.clear();
    return true;
}

} // namespace scorewright
