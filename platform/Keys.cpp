#include "platform/Keys.h"

#include "platform/Log.h"

#include <exception>
#include <optional>

namespace kov {

namespace {

// Runs a key handler; when it throws, says why.
template <typename Handler>
std::optional<QString> failureOf(Handler&& handler)
{
    try {
        handler();
        return std::nullopt;
    } catch (const std::exception& e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

} // namespace

void Keys::deliver(const QString& set, const KeyChord& chord, bool down)
{
    if (const auto reason = failureOf([&] { emit keyEvent(set, chord, down); }))
        giveEverythingBack(*reason);
}

void Keys::deliverKeyboard(const KeyChord& chord, bool down)
{
    if (const auto reason = failureOf([&] { emit keyboardEvent(chord, down); }))
        giveEverythingBack(*reason);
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
