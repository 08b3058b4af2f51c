#pragma once

#include "platform/linux/Internal.h"

#include "platform/I2cBus.h"

#include <QMutex>

namespace kov {

// One /dev/i2c-N node of the i2c-dev driver, talking to the monitor's DDC/CI chip (0x37)
// with plain reads and writes. The node is opened when the bus is made; when that fails
// (no i2c-dev module, no access) every transaction fails like a silent monitor, is tried
// again on the next use, and problem() says why.
class LinuxI2cBus final : public I2cBus {
public:
    explicit LinuxI2cBus(QString devicePath);
    ~LinuxI2cBus() override;
    LinuxI2cBus(const LinuxI2cBus&) = delete;
    LinuxI2cBus& operator=(const LinuxI2cBus&) = delete;

    bool write(const QByteArray& bytes) override;
    std::optional<QByteArray> read(int length) override;
    // A message the monitor did not acknowledge fails the write() system call.
    bool reportsLostWrites() const override { return true; }
    QString name() const override { return m_path; }
    QString problem() const override;

    // The DDC/CI chip; never the EDID memory at 0x50 next to it.
    static constexpr int ddcChipAddress = 0x37;

private:
    // Caller holds m_mutex.
    bool ensureOpen();

    const QString m_path;
    mutable QMutex m_mutex;
    int m_fd = -1;
    QString m_problem;
};

} // namespace kov
