#pragma once

#include <QString>

namespace kov {

// The user's own default output while the routing has put "Kovantri Audio" in its place. It is
// kept on disk, written before the default is taken over and removed once it is given back,
// so a run that ended without giving it back (killed, crashed, a server that hung at quit)
// leaves the next run what to give back. Main thread only.
class RememberedOutput {
public:
    // `path`: the file it lives in; empty: kept in memory only.
    explicit RememberedOutput(QString path = {});

    // The server's stable name of the remembered output; empty when there is none.
    const QString& key() const { return m_key; }
    bool isEmpty() const { return m_key.isEmpty(); }
    void remember(const QString& key);
    void forget();

    // $XDG_STATE_HOME/kovantri/default-output, or the same under ~/.local/state.
    static QString standardPath();

private:
    QString m_path;
    QString m_key;
};

} // namespace kov
