/*
 * Moves DDC/CI messages over one i2c-dev node, a single system call per message. Reads and writes
 * both take the mutex and go through ensureOpen, which reuses the descriptor or tries the node
 * afresh. A transfer succeeds only when the kernel moved exactly the requested byte count. Failed
 * opens leave their reason in m_problem, while failed transfers are just logged and keep the
 * descriptor.
 */
#include "platform/linux/LinuxI2cBus.h"

#include "platform/Log.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kov {

namespace {

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString openAdvice(int error)
{
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return QStringLiteral(" (is the i2c-dev kernel module loaded? sudo modprobe i2c-dev)");
    case EACCES:
    case EPERM:
        return QStringLiteral(" (install packaging/udev/60-kovantri-i2c.rules and log in again)");
    default:
        return {};
    }
}

} // namespace

LinuxI2cBus::LinuxI2cBus(QString devicePath)
    : m_path(std::move(devicePath))
{
    // ensureOpen expects the lock held; its result is ignored because each transaction tries
    // again.
    QMutexLocker lock(&m_mutex);
    ensureOpen();
}

LinuxI2cBus::~LinuxI2cBus()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LinuxI2cBus::ensureOpen()
{
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        m_problem = QStringLiteral("cannot open %1: %2%3").arg(m_path, errnoText(error), openAdvice(error));
        qCDebug(lcPlatformDdc) << m_problem;
        return false;
    }
    // Plain I2C_SLAVE only: if a kernel driver holds the address, the bus is not ours to
    // take over.
    if (::ioctl(fd, I2C_SLAVE, long(ddcChipAddress)) < 0) {
        // Saved before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        m_problem = error == ENOTTY
            ? QStringLiteral("%1 is not an I2C bus").arg(m_path)
            : QStringLiteral("cannot address the monitor on %1: %2").arg(m_path, errnoText(error));
        qCDebug(lcPlatformDdc) << m_problem;
        return false;
    }
    // Stored only once the address is set, so a non-negative m_fd is ready for transfers.
    m_fd = fd;
    m_problem.clear();
    return true;
}

bool LinuxI2cBus::write(const QByteArray& bytes)
{
    QMutexLocker lock(&m_mutex);
    if (!ensureOpen())
        return false;
    ssize_t n;
    do {
        n = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    } while (n < 0 && errno == EINTR);
    if (n != bytes.size())
        qCDebug(lcPlatformDdc) << m_path << "write:" << (n < 0 ? errnoText(errno) : QStringLiteral("%1 bytes").arg(n));
    return n == bytes.size();
}

std::optional<QByteArray> LinuxI2cBus::read(int length)
{
    QMutexLocker lock(&m_mutex);
    // Checked before the cast to size_t, where -1 would become a huge count.
    if (length <= 0 || !ensureOpen())
        return std::nullopt;
    QByteArray buffer(length, '\0');
    ssize_t n;
    do {
        n = ::read(m_fd, buffer.data(), size_t(length));
    } while (n < 0 && errno == EINTR);
    // A short read, say 8 of 11 bytes, is dropped whole, so the buffer's zero tail never passes
    // for data.
    if (n != length) {
        qCDebug(lcPlatformDdc) << m_path << "read:" << (n < 0 ? errnoText(errno) : QStringLiteral("%1 bytes").arg(n));
        return std::nullopt;
    }
    return buffer;
}

QString LinuxI2cBus::problem() const
{
    // Waits for a running transaction, which may be rewriting the text.
    QMutexLocker lock(&m_mutex);
    return m_problem;
}

} // namespace kov
