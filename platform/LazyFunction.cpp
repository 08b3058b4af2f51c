#include "platform/LazyFunction.h"

#include <QDebug>

#include <dlfcn.h>

namespace kov {

void* loadFunction(const char* library, const char* name)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    void* fn = handle ? dlsym(handle, name) : nullptr;
    if (!fn)
        qWarning("cannot load %s from %s: %s", name, library, dlerror());
    return fn;
}

} // namespace kov
