#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace kov {

// The one copy of the app in the user's session. Two copies would both grab the keys and
// both write the same settings file, so one copy's changes would be lost when the other
// saves. The first start holds the session's copy; a later start finds it held, asks the
// holder to show its panel, and ends.
class SessionInstance : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~SessionInstance() override = default;

signals:
    // A later start asked this copy to show its panel.
    void showRequested();
};

// What a start learns when it claims the session's copy.
struct SessionClaim {
    // Set when this start holds the session's copy (or could not tell, and runs on its own).
    std::unique_ptr<SessionInstance> held;
    // Another copy runs and was asked to show its panel: this start ends.
    bool askedRunning = false;
    // Why the running copy may not have heard the request; empty when it did. Where this
    // start holds the copy: what stood in its way (a bus name held by a program that did not
    // answer), to be told on stderr.
    QString problem;
};

// Claims the session's copy for this process: by a well-known name on the session bus and
// by a lock and a local socket in the user's runtime directory (all there is without a bus).
SessionClaim claimSessionInstance();

} // namespace kov
