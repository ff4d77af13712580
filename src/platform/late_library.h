#pragma once
// A shared library opened the first time a photo needs it, not when a process starts: the
// readers of the less common kinds (HEIF, JPEG XL, GraphicsMagick's formats) bring some thirty
// libraries with them, and loading and relocating those is most of what starting a decode
// worker or a tool costs. Their functions are looked up by name into a table of pointers
// typed by their own declarations:
//
//   #define MY_FUNCTIONS(X) X(lib_open) X(lib_close)
//   struct MyLibrary { MY_FUNCTIONS(GW_LATE_FUNCTION) };
//   const MyLibrary* my = lateTable<MyLibrary>("libmy.so.1", [](LateLibrary& library, MyLibrary& table) {
//       return MY_FUNCTIONS(GW_LATE_BIND) true;
//   });
#include <string>

namespace gw {

// A member of a table of late-bound functions, typed by the function's declaration.
#define GW_LATE_FUNCTION(f) decltype(&::f) f = nullptr;
// The name a member is looked up by: the declared name after macro expansion (a library may
// rename its symbols by macros).
#define GW_LATE_NAME(f) GW_LATE_NAME_(f)
#define GW_LATE_NAME_(f) #f
// Binds table.f from library, followed by && (inside a binder whose arguments bear these names).
#define GW_LATE_BIND(f) library.bind(table.f, GW_LATE_NAME(f)) &&

class LateLibrary {
public:
    // Opens the library by its run-time name (its SONAME) at once, with all its symbols
    // bound, kept to itself.
    explicit LateLibrary(const char* soname);
    ~LateLibrary();
    LateLibrary(const LateLibrary&) = delete;
    LateLibrary& operator=(const LateLibrary&) = delete;

    bool opened() const { return handle_ != nullptr; }
    // Why the library or one of its functions cannot be had, in words for the log.
    const std::string& why() const { return why_; }

    // Logs why() when not bound; returns bound.
    static bool logged(bool bound, const LateLibrary& library);

    template <class F>
    bool bind(F& function, const char* name) {
        function = reinterpret_cast<F>(symbol(name));
        return function != nullptr;
    }

private:
    void* symbol(const char* name);
    std::string soname_;
    void* handle_ = nullptr;
    std::string why_;
};

// The table of Table's functions, bound by bind from the library once (the library's failure
// is logged then); null, with why set, when the library or a function cannot be had.
template <class Table>
const Table* lateTable(const char* soname, bool (*bind)(LateLibrary&, Table&), std::string* why = nullptr) {
    static LateLibrary library(soname);
    static Table table;
    static const bool bound = LateLibrary::logged(bind(library, table), library);
    if (!bound && why) *why = library.why();
    return bound ? &table : nullptr;
}

}  // namespace gw
