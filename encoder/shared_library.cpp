/*
 * Opens a library and looks up its functions, keeping the first failure's text in error_, which
 * makes the object test false from then on.
 */
#include "encoder/shared_library.h"

#include <dlfcn.h>

namespace encoder {

// RTLD_NODELETE keeps the library mapped after dlclose, so bound function pointers outlive this
// object.
SharedLibrary::SharedLibrary(const char* soname)
    : handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : std::string(soname) + ": cannot be loaded";
    }
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::address(const char* name) {
    if (handle_ == nullptr) return nullptr;
    // Clears any older message, so the dlerror() below reports this lookup alone.
    dlerror();
    void* found = dlsym(handle_, name);
    if (found == nullptr && error_.empty()) {
        const char* why = dlerror();
        error_ = why != nullptr ? why : std::string(name) + ": no such function";
    }
    return found;
}

} // namespace encoder
