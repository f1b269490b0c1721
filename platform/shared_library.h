// Linux only: a shared library opened when a reader first needs it.
//
// The libraries of every format but JPEG and PNG, and Little CMS, cost every
// process its start when linked (libhwy measures its timer and libde265
// fills its tables in static initialisers, libheif maps two encoders,
// libtiff six codec libraries, and each mapping costs its page faults),
// though most batches never read such a file. Their readers (and the colour
// step) open them by the soname the build found, once per process; the
// Windows programs link them statically instead.
#pragma once

#include <string>

namespace platform {

class SharedLibrary {
public:
    // Opens `soname` with every symbol bound now, so that a library missing
    // a function is found out here and not in the middle of a picture.
    explicit SharedLibrary(const char* soname);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    bool IsOpen() const { return handle_ != nullptr; }
    // The address of `name`, or nullptr with Error() saying why.
    void* Symbol(const char* name);
    // Why the library or the last symbol asked for could not be had.
    const std::string& Error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace platform
