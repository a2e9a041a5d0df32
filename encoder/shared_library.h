// A library loaded at run time, so that a run which never reads other audio formats or
// resamples does not pay for loading libsndfile and libsoxr (and the libraries they pull in).
#pragma once

#include <string>

namespace encoder {

class SharedLibrary {
  public:
    // Loads the library by its soname; when that fails, `error()` says why.
    explicit SharedLibrary(const char* soname);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    explicit operator bool() const { return handle_ != nullptr && error_.empty(); }
    const std::string& error() const { return error_; }

    // The function of that name, typed as `f` is; a missing one leaves `f` null and the
    // library failed.
    template <class Function> void bind(Function*& f, const char* name) {
        f = reinterpret_cast<Function*>(address(name));
    }

  private:
    void* address(const char* name);
    void* handle_ = nullptr;
    std::string error_;
};

} // namespace encoder
