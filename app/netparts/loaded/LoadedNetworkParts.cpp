#include "app/core/Log.h"
#include "app/core/NetworkParts.h"
#include "platform/LazyFunction.h"

#include <QByteArray>

namespace kov {

// The module is loaded once in a run, like a linked library, and never unloaded: its
// clients, searches and transfers may answer at any time. One that cannot be loaded is not
// tried again; the warning says why, once.
const NetworkParts* networkParts()
{
    static const NetworkParts* const parts = []() -> const NetworkParts* {
        QByteArray why;
        // By its absolute path in the program's own tree, never through the loader's search.
        const NetworkParts* loaded =
            loadModuleTable<NetworkParts>(networkmodule::file, networkmodule::entryPoint, networkmodule::interfaceVersion, &why);
        if (!loaded)
            qCWarning(lcApp, "cannot load the network module %s: %s; monitors on the network, the search for them and "
                             "updates are unavailable",
                      networkModulePath().constData(), why.constData());
        return loaded;
    }();
    return parts;
}

} // namespace kov
