#include "platform/shared_library.h"

#include <dlfcn.h>

namespace platform {

namespace {

std::string LastDlError(const char* fallback) {
    const char* text = dlerror();
    return text != nullptr ? text : fallback;
}

}  // namespace

SharedLibrary::SharedLibrary(const char* soname) {
    // RTLD_LOCAL: its symbols serve only the tables asking for them, and a
    // second library of the same names cannot take their place.
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) error_ = LastDlError(soname);
}

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* SharedLibrary::Symbol(const char* name) {
    if (handle_ == nullptr) return nullptr;
    dlerror();
    void* address = dlsym(handle_, name);
    if (address == nullptr) error_ = LastDlError(name);
    return address;
}

}  // namespace platform
