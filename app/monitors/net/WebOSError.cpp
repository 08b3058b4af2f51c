/*
 * Turns failures into two forms of text: a localized sentence, and an untranslated form that names
 * the case. Only the second escapes the text it carries, through quotedPlainText.
 */
#include "app/monitors/net/WebOSError.h"

#include "app/core/Localization.h"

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
    // Reached only by a value outside the enum; with no default label, a compiler can warn when a
    // new Kind lacks a case.
    return {};
}

QString WebOSError::plainText() const
{
    switch (m_kind) {
    case Kind::PairingRejected:
        return QStringLiteral("pairingRejected(%1)").arg(quotedPlainText(m_text));
    case Kind::Server:
        return QStringLiteral("server(%1)").arg(quotedPlainText(m_text));
    case Kind::NotConnected:
        return QStringLiteral("notConnected");
    case Kind::Timeout:
        return QStringLiteral("timeout");
    case Kind::BadResponse:
        return QStringLiteral("badResponse");
    }
    return {};
}

QString ConnectionError::plainText() const
{
    return QStringLiteral("connectionFailed(%1)").arg(quotedPlainText(m_description));
}

// Only builds the error: SamsungClient::attemptConnection removes the stored credential itself
// before throwing it.
ConnectionError ConnectionError::certificateChanged()
{
    return ConnectionError(L10n::text(
        QStringLiteral("The monitor's certificate has changed since pairing; the monitor will ask to pair again.")));
}

QString quotedPlainText(const QString& text)
{
    QString out;
    // Two extra for the quotes; escapes can make the string grow further.
    out.reserve(text.size() + 2);
    out.append(u'"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'"': out.append(QStringLiteral("\\\"")); break;
        case u'\\': out.append(QStringLiteral("\\\\")); break;
        case u'\n': out.append(QStringLiteral("\\n")); break;
        case u'\r': out.append(QStringLiteral("\\r")); break;
        case u'\t': out.append(QStringLiteral("\\t")); break;
        case u'\0': out.append(QStringLiteral("\\0")); break;
        default:
            if (u < 0x20 || (u >= 0x7f && u < 0xa0))
                out.append(QStringLiteral("\\u{%1}").arg(uint(u), 0, 16));
            else
                out.append(c);
        }
    }
    out.append(u'"');
    return out;
}

} // namespace kov
