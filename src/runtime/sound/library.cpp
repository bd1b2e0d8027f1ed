#include "runtime/sound/library.h"

#include <dlfcn.h>

namespace rt::sound {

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

}  // namespace rt::sound
