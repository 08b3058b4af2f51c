#include "app/monitors/audio/RememberedOutput.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kov {

namespace {

// A device name is one line; anything longer is not a file of ours.
constexpr qint64 kMaxBytes = 4096;

} // namespace

RememberedOutput::RememberedOutput(QString path) : m_path(std::move(path))
{
    if (m_path.isEmpty())
        return;
    QFile file(m_path);
    if (file.size() > kMaxBytes || !file.open(QIODevice::ReadOnly))
        return;
    m_key = QString::fromUtf8(file.readAll()).trimmed();
}

void RememberedOutput::remember(const QString& key)
{
    if (key.isEmpty() || key == m_key)
        return;
    m_key = key;
    if (m_path.isEmpty())
        return;
    // Written whole or not at all, and on the disk before the default is taken over.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(key.toUtf8() + '\n');
        file.commit();
    }
}

void RememberedOutput::forget()
{
    m_key.clear();
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

QString RememberedOutput::standardPath()
{
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/kovantri/default-output");
}

} // namespace kov
