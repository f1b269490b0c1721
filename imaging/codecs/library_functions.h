// The functions a reader calls of a library it opens on first use.
//
// On Linux the libraries of every format but JPEG and PNG are opened by the
// soname the build found (IMGBATCH_SONAME_*), once per process, the first
// time a file bearing their signature is read (Little CMS the first time a
// picture has colours to convert: imaging/colour/little_cms.h); on Windows
// the programs are single static files and the same table holds the linked
// functions. A reader lists its functions once:
//
//   #define JXL_FUNCTIONS(X) X(JxlDecoderCreate) X(JxlDecoderDestroy)
//   struct JxlFunctions { JXL_FUNCTIONS(IMGBATCH_FUNCTION_POINTER) };
//
//   const imaging::LibraryTable<JxlFunctions>& Jxl() {
//       static const imaging::LibraryTable<JxlFunctions> table = [] {
//           imaging::LibraryTable<JxlFunctions> table(IMGBATCH_SONAME_LIBJXL);
//           JXL_FUNCTIONS(IMGBATCH_RESOLVE_FUNCTION)
//           return table;
//       }();
//       return table;
//   }
//
// and refuses a file with `table.error` when `!table.loaded`.
#pragma once

#include <memory>
#include <string>

#ifndef _WIN32
#include "platform/shared_library.h"
#endif

namespace imaging {

// Begins every table's error, so that a refusal for want of a library is
// told apart from a damaged file (imaging/image_object.cpp).
inline constexpr char kCannotLoadLibrary[] = "cannot load ";

template <class Functions>
struct LibraryTable {
    explicit LibraryTable(const char* soname) : name(soname) {
#ifndef _WIN32
        library = std::make_unique<platform::SharedLibrary>(soname);
        if (!library->IsOpen()) Fail(library->Error());
#endif
    }

    void Fail(const std::string& why) {
        if (!loaded) return;  // the first failure says the most
        loaded = false;
        error = kCannotLoadLibrary + name + ": " + why;
    }

    Functions functions{};
    bool loaded = true;
    std::string name;
    std::string error;  // why not, naming the library
#ifndef _WIN32
    std::unique_ptr<platform::SharedLibrary> library;
#endif
};

}  // namespace imaging

#define IMGBATCH_FUNCTION_POINTER(name) decltype(&::name) name = nullptr;

#ifdef _WIN32
#define IMGBATCH_RESOLVE_FUNCTION(name) table.functions.name = &::name;
#else
#define IMGBATCH_RESOLVE_FUNCTION(name)                                                          \
    if (table.loaded) {                                                                         \
        table.functions.name = reinterpret_cast<decltype(table.functions.name)>(table.library->Symbol(#name)); \
        if (table.functions.name == nullptr) table.Fail(table.library->Error());                \
    }
#endif
