// A sound system's shared library, opened when it is first needed and never
// closed: a stream that would not close in time is left running in it.
#pragma once

#include <string>

namespace rt::sound {

class library {
public:
    // name: the library's soname.
    explicit library(const char* name);
    library(const library&) = delete;
    library& operator=(const library&) = delete;

    // fn from the library's symbol name; false (with the reason in error())
    // where the library or the name is missing.
    template <typename F>
    bool get(F*& fn, const char* name)
    {
        fn = reinterpret_cast<F*>(find(name));
        return fn != nullptr;
    }
    const std::string& error() const { return why; }

private:
    void* find(const char* name);
    void* handle = nullptr;
    std::string why;
};

}  // namespace rt::sound

// The members of a table of functions, each named and typed as the
// library's header declares it, and their lookup.
#define FLARIX_SOUND_MEMBER(name) decltype(&::name) name = nullptr;
#define FLARIX_SOUND_GET(name) &&lib.get(table.name, #name)
