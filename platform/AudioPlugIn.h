#pragma once

#include <QCoro/QCoroTask>

#include <QString>

namespace kov {

// The audio server's own loadable form of the virtual output device "Kovantri Audio": a
// plug-in the program carries, which the server loads for this user once it is installed
// (no administrator rights). Where the server cannot load it, the router stands in with an
// output device of its own making.
class AudioPlugIn {
public:
    enum class Result {
        Done,
        // The program carries no plug-in, or the server cannot load one.
        Unavailable,
        // Copying or writing the server's configuration failed.
        Failed,
        // Installed (or removed), but the audio server did not restart: it takes effect at
        // the next start of the server.
        RestartFailed,
    };

    virtual ~AudioPlugIn() = default;
    // The plug-in can be installed here: the program carries it and the server can load it.
    virtual bool available() const = 0;
    // Installed for this user (whether or not the server has loaded it yet).
    virtual bool installed() const = 0;
    // The server that loads it, for people ("PipeWire").
    virtual QString serverName() const = 0;
    // Puts the plug-in where the server loads it from and restarts the server.
    virtual QCoro::Task<Result> install() = 0;
    // Takes it away again and restarts the server.
    virtual QCoro::Task<Result> remove() = 0;
};

} // namespace kov
