#include "io/output_set.h"

#include "io/output_steps.h"
#include "io/retry.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace io {

namespace {

// An old target kept reachable under a temporary name while a set is renamed into place; a
// killed run's such names are removed by the next run like any other leftover.
struct Aside {
    std::string path;
    bool existed = false;
};

OutputResult link_aside(const PendingFile& file, Aside& aside) {
    struct stat st {};
    if (retried([&] { return ::lstat(file.replaced().c_str(), &st); }) != 0)
        return errno == ENOENT ? kDone : failed(OutputStep::link);
    aside.existed = true;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string name = temp_name(file.replaced(), &aside);
        if (retried([&] { return ::link(file.replaced().c_str(), name.c_str()); }) == 0) {
            aside.path = name;
            return kDone;
        }
        if (errno != EEXIST) return failed(OutputStep::link);
    }
    return failed(OutputStep::link, EEXIST);
}

void put_back(const PendingFile& file, Aside& aside) {
    if (!aside.existed) {
        ::unlink(file.replaced().c_str());
    } else if (rename_retried(aside.path, file.replaced())) {
        aside.path.clear();
    }
}

void drop_asides(std::vector<Aside>& asides) {
    for (Aside& aside : asides)
        if (!aside.path.empty()) ::unlink(aside.path.c_str());
}

// Flushes what the set's files left unflushed: all of their file system at once.
OutputResult flush_deferred(std::span<PendingFile* const> files) {
    auto deferred = std::find_if(files.begin(), files.end(), [](const PendingFile* f) {
        return f->sync() == PendingFile::Sync::deferred && !f->in_place();
    });
    if (deferred == files.end()) return kDone;
    int fd =
        open_retried(dir_of((*deferred)->replaced()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return failed(OutputStep::flush);
    OutputResult result =
        retried([&] { return ::syncfs(fd); }) == 0 ? kDone : failed(OutputStep::flush);
    ::close(fd);
    return result;
}

// Flushes each directory that a flushed file was renamed into; the first file of a directory
// that failed, or nothing.
std::optional<SetFailure> flush_directories(std::span<PendingFile* const> files) {
    std::set<std::string> done;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i]->sync() == PendingFile::Sync::none || files[i]->in_place()) continue;
        std::string dir = dir_of(files[i]->replaced());
        if (!done.insert(dir).second) continue;
        if (int error = sync_directory(dir); error != 0)
            return SetFailure{i, {OutputStep::directory_flush, error}};
    }
    return std::nullopt;
}

} // namespace

std::optional<SetFailure> publish_set(std::span<PendingFile* const> files, bool keep_old) {
    if (files.empty()) return std::nullopt;
    if (auto flushed = flush_deferred(files); !flushed) return SetFailure{0, *flushed.failure};
    std::vector<Aside> asides(files.size());
    for (std::size_t i = 0; keep_old && i < files.size(); ++i) {
        if (files[i]->in_place()) continue;
        auto linked = link_aside(*files[i], asides[i]);
        if (linked) continue;
        drop_asides(asides);
        return SetFailure{i, *linked.failure};
    }
    auto undo = [&](std::size_t renamed) {
        for (std::size_t j = 0; keep_old && j < renamed; ++j)
            if (!files[j]->in_place()) put_back(*files[j], asides[j]);
        drop_asides(asides);
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto renamed = files[i]->rename_into_place();
        if (renamed) continue;
        undo(i);
        return SetFailure{i, *renamed.failure};
    }
    // A set whose renames may not survive a crash is reported as failed, so it is put back.
    auto failed = flush_directories(files);
    undo(failed ? files.size() : 0);
    return failed;
}

} // namespace io
