#include "platform/LazyFunction.h"

#include <QDebug>

#include <dlfcn.h>

namespace kov {

void* findFunction(const char* library, const char* name, QByteArray* why)
{
    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    void* fn = handle ? dlsym(handle, name) : nullptr;
    if (!fn)
        *why = dlerror();
    return fn;
}

void* loadFunction(const char* library, const char* name)
{
    QByteArray why;
    void* fn = findFunction(library, name, &why);
    if (!fn)
        qWarning("cannot load %s from %s: %s", name, library, why.constData());
    return fn;
}

} // namespace kov
