#pragma once

#include "app/monitors/model/MonitorBackend.h"

#include <QString>

namespace kov {

// A failure of a network monitor client (LG webOS, and the Samsung client too).
class WebOSError : public BackendError {
public:
    enum class Kind { PairingRejected, Server, NotConnected, Timeout, BadResponse };

    static WebOSError pairingRejected(const QString& text) { return WebOSError(Kind::PairingRejected, text); }
    static WebOSError server(const QString& text) { return WebOSError(Kind::Server, text); }
    static WebOSError notConnected() { return WebOSError(Kind::NotConnected); }
    static WebOSError timeout() { return WebOSError(Kind::Timeout); }
    static WebOSError badResponse() { return WebOSError(Kind::BadResponse); }

    Kind kind() const { return m_kind; }
    // The text of pairingRejected and server; empty for the others.
    const QString& text() const { return m_text; }
    bool isTimeout() const override { return m_kind == Kind::Timeout; }

    QString localizedDescription() const override;
    // The case with its text, as a terminal shows it: "timeout", "pairingRejected(\"…\")".
    QString plainText() const;

private:
    explicit WebOSError(Kind kind, QString text = {}) : m_kind(kind), m_text(std::move(text)) {}

    Kind m_kind;
    QString m_text;
};

// The connection itself failed: the monitor could not be reached, the TLS handshake failed
// or the monitor presented another certificate than the one it was paired with. The
// description is the network layer's own text.
// A text as a quoted literal: quotes, backslashes and control characters escaped, so a
// text from the network prints on one line and cannot steer a terminal.
QString quotedPlainText(const QString& text);

class ConnectionError : public BackendError {
public:
    explicit ConnectionError(QString description) : m_description(std::move(description)) {}
    QString localizedDescription() const override { return m_description; }
    // "connectionFailed(\"…\")", in the form of WebOSError::plainText.
    QString plainText() const;
    // The monitor presented another certificate than the one it was paired over: its
    // stored credential is gone, and the monitor will ask to be paired again.
    static ConnectionError certificateChanged();

private:
    QString m_description;
};

} // namespace kov
