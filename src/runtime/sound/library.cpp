/*
 * Loads a sound library, looks up its functions and keeps the reason for the first failure; also
 * finds the user's runtime folder.
 */
#include "runtime/sound/library.h"

#include "runtime/sound/output.h"

#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>

namespace rt::sound {

// RTLD_NOW makes a library with unresolved functions fail here, not at a later call.
library::library(const char* name) : handle(::dlopen(name, RTLD_NOW | RTLD_LOCAL))
{
    if (!handle)
        why = ::dlerror();
}

void* library::find(const char* name)
{
    if (!handle)
        return nullptr;
    void* fn = ::dlsym(handle, name);
    if (!fn && why.empty())
        why = std::string("no ") + name + " in the library";
    return fn;
}

std::string runtimedir()
{
    const char* folder = std::getenv("XDG_RUNTIME_DIR");
    return folder ? folder : "/run/user/" + std::to_string(::getuid());
}

}  // namespace rt::sound
