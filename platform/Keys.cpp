#include "platform/Keys.h"

#include "platform/Log.h"

#include <exception>

namespace kov {

void Keys::deliver(const QString& set, const KeyChord& chord, bool down)
{
    QString reason;
    try {
        emit keyEvent(set, chord, down);
        return;
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        reason = QStringLiteral("unknown exception");
    }
    qCWarning(lcPlatformKeys) << "a key handler failed, giving every key back:" << reason;
    for (const QString& lost : releaseAll())
        emit grabLost(lost, reason);
}

} // namespace kov
