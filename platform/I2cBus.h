#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>
#include <thread>

namespace kov {

// The DDC/CI link to one monitor: the bus of one display port, talking to the monitor's
// DDC/CI chip. Used only from the DDC worker thread, one transaction at a time; problem()
// and name() may be asked from any thread.
class I2cBus {
public:
    virtual ~I2cBus() = default;

    // Puts one message on the bus: the bytes as they follow the chip address, that is the
    // source address byte first, then the message and its checksum. True when the bus
    // took every byte (the monitor acknowledged them).
    virtual bool write(const QByteArray& bytes) = 0;
    // Reads length bytes from the monitor; none when the bus refuses.
    virtual std::optional<QByteArray> read(int length) = 0;
    // Whether write() says so when a message did not reach the monitor. Such a bus needs
    // each message once (and once more only after a failure); on one that may lose a
    // write without a word, every message goes out twice.
    virtual bool reportsLostWrites() const { return false; }

    // What the bus is called, for diagnostics (a device path, a simulated port).
    virtual QString name() const = 0;
    // Why the bus cannot be used (no access, no driver); empty while it can.
    virtual QString problem() const { return {}; }
};

// The blocking pauses that DDC/CI needs between messages, and the time they pass. The DDC
// worker sleeps through one; tests hand in one that only counts, so no test waits.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // Monotonic microseconds since an arbitrary origin.
    virtual qint64 nowUs() const = 0;
    // Blocks the calling thread for us microseconds.
    virtual void sleepUs(qint64 us) = 0;
};

// Real time.
class SystemSleeper final : public Sleeper {
public:
    qint64 nowUs() const override
    {
        return std::chrono::duration_cast<std::chrono::microseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void sleepUs(qint64 us) override
    {
        if (us > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(us));
    }
};

} // namespace kov
