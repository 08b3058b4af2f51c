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
    giveEverythingBack(reason);
}

void Keys::deliverKeyboard(const KeyChord& chord, bool down)
{
    QString reason;
    try {
        emit keyboardEvent(chord, down);
        return;
    } catch (const std::exception& e) {
        reason = QString::fromLocal8Bit(e.what());
    } catch (...) {
        reason = QStringLiteral("unknown exception");
    }
    giveEverythingBack(reason);
}

void Keys::giveEverythingBack(const QString& reason)
{
    qCWarning(lcPlatformKeys) << "a key handler failed, giving every key back:" << reason;
    // The keyboard first: a panel that stopped handling keys must not keep the desktop's.
    const bool hadKeyboard = keyboardGrabbed();
    releaseKeyboard();
    const QStringList lost = releaseAll();
    if (hadKeyboard)
        emit grabLost(keyboardSet(), reason);
    for (const QString& set : lost)
        emit grabLost(set, reason);
}

} // namespace kov
