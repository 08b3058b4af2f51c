/*
 * Turns an error kind into translated text; the pairing and server kinds also insert m_text.
 */
#include "app/monitors/WebOSError.h"

#include "app/monitors/Localization.h"

namespace kov {

QString WebOSError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::PairingRejected:
        return L10n::format(L10n::text(QStringLiteral("Pairing failed: %@")), {m_text});
    case Kind::Server:
        return L10n::format(L10n::text(QStringLiteral("Monitor error: %@")), {m_text});
    case Kind::NotConnected:
        return L10n::text(QStringLiteral("No connection to the monitor"));
    case Kind::Timeout:
        return L10n::text(QStringLiteral("Timeout"));
    case Kind::BadResponse:
        return L10n::text(QStringLiteral("Unexpected response"));
    }
    // Reached for a value no case names; without a default, the compiler can warn about a kind
    // missing above.
    return {};
}

} // namespace kov
