#include "app/core/Log.h"
#include "app/core/NetworkParts.h"

#include <QByteArray>

#include <dlfcn.h>

namespace kov {

// The module is loaded once in a run, like a linked library, and never unloaded: its
// clients, searches and transfers may answer at any time. One that cannot be loaded is not
// tried again; the warning says why, once.
const NetworkParts* networkParts()
{
    static const NetworkParts* const parts = []() -> const NetworkParts* {
        const NetworkParts* loaded = nullptr;
        QByteArray why;
        // By bare file name, found through the program's run path, never the current folder.
        if (void* handle = dlopen(networkmodule::file, RTLD_NOW | RTLD_LOCAL)) {
            if (auto entry = reinterpret_cast<networkmodule::EntryPoint>(dlsym(handle, networkmodule::entryPoint))) {
                loaded = entry();
                if (!loaded || loaded->version != networkmodule::interfaceVersion) {
                    why = "the module is of another version (" + QByteArray::number(loaded ? loaded->version : 0) + ")";
                    loaded = nullptr;
                }
            } else {
                why = dlerror();
            }
        } else {
            why = dlerror();
        }
        if (!loaded)
            qCWarning(lcApp, "cannot load the network module %s: %s; monitors on the network, the search for them and "
                             "updates are unavailable",
                      networkmodule::file, why.constData());
        return loaded;
    }();
    return parts;
}

} // namespace kov
