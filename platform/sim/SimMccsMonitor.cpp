/*
 * Plays the monitor's end of a DDC/CI exchange on a counted time. write() logs each message,
 * checks its frame, and then changes a stored value or leaves one pending request; read() normally
 * uses up that request and builds the reply from the stored values. Both record the moment of the
 * transfer, from which gaps and timing faults are judged, so the host has to pause on the same
 * time object the monitor was given. One mutex guards the monitor's changing state.
 */
#include "platform/sim/SimMccsMonitor.h"

#include <algorithm>

namespace kov {

qint64 VirtualSleeper::nowUs() const
{
    QMutexLocker lock(&m_mutex);
    return m_now;
}

void VirtualSleeper::sleepUs(qint64 us)
{
    QMutexLocker lock(&m_mutex);
    m_sleeps.append(us);
    // A negative pause is logged as asked but counts as 0, so the time never runs backwards.
    m_now += std::max<qint64>(us, 0);
}

QList<qint64> VirtualSleeper::sleeps() const
{
    QMutexLocker lock(&m_mutex);
    return m_sleeps;
}

void VirtualSleeper::clear()
{
    QMutexLocker lock(&m_mutex);
    // The time itself is kept, so moments noted before the clear stay comparable.
    m_sleeps.clear();
}

namespace {

// The monitor's own address as the first byte of its replies, and the host address its
// reply checksums start from.
constexpr quint8 kMonitorAddress = 0x6e;
constexpr quint8 kReplyChecksumSeed = 0x50;
// The quiet time DDC/CI asks for after a transfer before the next message.
constexpr qint64 kMessageSpacingUs = 50'000;

quint8 xorAll(quint8 seed, const QByteArray& bytes)
{
    // The seed is an address byte that counts in the checksum but is not taken from the given
    // bytes. Seed 6e over 51 82 01 10 gives ac.
    for (char b : bytes)
        seed ^= quint8(b);
    return seed;
}

} // namespace

SimMccsMonitor::SimMccsMonitor(QString name, std::shared_ptr<Sleeper> time)
    : m_name(std::move(name))
    , m_time(std::move(time))
{
    m_values.insert(brightnessCode, {50, 100});
    m_values.insert(contrastCode, {50, 100});
    m_values.insert(volumeCode, {30, 100});
    m_values.insert(inputCode, {0x0f, 0x12});
}

void SimMccsMonitor::setValue(quint8 code, qint64 current, qint64 max)
{
    QMutexLocker lock(&m_mutex);
    m_values.insert(code, {current, max});
}

void SimMccsMonitor::removeValue(quint8 code)
{
    QMutexLocker lock(&m_mutex);
    m_values.remove(code);
}

std::optional<SimMccsMonitor::Value> SimMccsMonitor::value(quint8 code) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(code);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void SimMccsMonitor::setCapabilities(const QByteArray& text)
{
    QMutexLocker lock(&m_mutex);
    m_capabilities = text;
}

void SimMccsMonitor::setSwitchableInputs(const QList<qint64>& values)
{
    QMutexLocker lock(&m_mutex);
    m_switchableInputs = values;
}

void SimMccsMonitor::setFaults(const Faults& faults)
{
    QMutexLocker lock(&m_mutex);
    m_faults = faults;
}

SimMccsMonitor::Faults SimMccsMonitor::faults() const
{
    QMutexLocker lock(&m_mutex);
    return m_faults;
}

QList<SimMccsMonitor::Message> SimMccsMonitor::messages() const
{
    QMutexLocker lock(&m_mutex);
    return m_messages;
}

int SimMccsMonitor::earlyMessages() const
{
    QMutexLocker lock(&m_mutex);
    // The first message has no gap and is not counted; a gap of exactly 50000 is not early.
    return int(std::count_if(m_messages.begin(), m_messages.end(),
                             [](const Message& m) { return m.gapUs && *m.gapUs < kMessageSpacingUs; }));
}

int SimMccsMonitor::readCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_reads;
}

void SimMccsMonitor::clearLog()
{
    QMutexLocker lock(&m_mutex);
    // m_lastTransferUs stays, so the next message still gets a gap measured from before the clear.
    m_messages.clear();
    m_reads = 0;
}

bool SimMccsMonitor::write(const QByteArray& bytes)
{
    // Asked before m_mutex is taken, so no call into the time object runs under this lock.
    const qint64 now = m_time->nowUs();
    QMutexLocker lock(&m_mutex);
    std::optional<qint64> gap;
    if (m_lastTransferUs)
        gap = now - *m_lastTransferUs;
    const bool tooSoon = m_faults.minMessageGapUs > 0 && gap && *gap < m_faults.minMessageGapUs;
    // Moved on for refused and ignored messages too. With a minimum gap of 40000, messages at 0,
    // 30000 and 60000 lose both the second and the third, since each gap is 30000.
    m_lastTransferUs = now;
    m_messages.append({now, bytes, !m_faults.refuseWrites && !tooSoon, gap});
    if (m_faults.refuseWrites)
        return false;
    if (tooSoon)
        return true;

    // source, 0x80 | length, payload, checksum; anything else is ignored like line noise.
    if (bytes.size() < 3)
        return true;
    const quint8 source = quint8(bytes[0]);
    const int length = quint8(bytes[1]) & 0x7f;
    // The length leaves out the source, the length byte and the checksum, hence the 3: 51 82 01 10
    // ac has length 2 and 5 bytes.
    if ((source != 0x51 && source != 0x50) || (quint8(bytes[1]) & 0x80) == 0 || bytes.size() != length + 3)
        return true;
    if (xorAll(kMonitorAddress, bytes.left(bytes.size() - 1)) != quint8(bytes.back()))
        return true;
    const QByteArray payload = bytes.mid(2, length);
    if (payload.isEmpty())
        return true;

    const quint8 opcode = quint8(payload[0]);
    if (opcode == 0x01 && payload.size() == 2) {
        // Replaces a request not yet read, and the reply wait counts from now.
        m_request = Request{quint8(payload[1]), now, std::nullopt};
    } else if (opcode == 0xf3 && payload.size() == 3) {
        m_request = Request{0, now, (int(quint8(payload[1])) << 8) | quint8(payload[2])};
    } else if (opcode == 0x03 && payload.size() == 4) {
        const quint8 code = quint8(payload[1]);
        const qint64 v = (qint64(quint8(payload[2])) << 8) | quint8(payload[3]);
        auto it = m_values.find(code);
        const bool refused = code == inputCode && !m_switchableInputs.isEmpty() && !m_switchableInputs.contains(v);
        // Inputs are identifiers, not levels, so they are stored as sent; other values stop at
        // their maximum, so 150 of 100 becomes 100.
        if (it != m_values.end() && !refused)
            it->current = code == inputCode ? v : std::min(v, it->max);
    }
    return true;
}

std::optional<QByteArray> SimMccsMonitor::read(int length)
{
    const qint64 now = m_time->nowUs();
    QMutexLocker lock(&m_mutex);
    ++m_reads;
    // The monitor is busy sending its reply: the next message keeps the spacing after it.
    m_lastTransferUs = now;
    if (m_faults.silent || length <= 0)
        return std::nullopt;

    QByteArray reply;
    const auto request = m_request;
    // Used up before the reply is chosen, so a read that comes too early loses the request and the
    // host has to send it again. A silent monitor has returned above and keeps it.
    m_request.reset();
    if (!request || now - request->atUs < m_faults.minReplyWaitUs
        || (request->capabilitiesOffset && m_capabilities.isEmpty())) {
        // Nothing ready: the null message.
        reply = QByteArray::fromHex("6e80");
    } else if (request->capabilitiesOffset) {
        // A text of 70 bytes goes out as 32, 32 and 6 bytes from offsets 0, 32 and 64; offset 70
        // gives a reply without text, which marks the end.
        const QByteArray text = m_capabilities.mid(*request->capabilitiesOffset, 32);
        reply.append(char(kMonitorAddress));
        // The 3 counts the opcode and the two offset bytes, so a full piece of 32 gives a3.
        reply.append(char(0x80 | (3 + text.size())));
        reply.append(char(0xe3));
        reply.append(char((*request->capabilitiesOffset >> 8) & 0xff));
        reply.append(char(*request->capabilitiesOffset & 0xff));
        reply.append(text);
    } else {
        const auto it = m_values.constFind(request->code);
        const bool known = it != m_values.constEnd();
        const Value v = known ? *it : Value{};
        // Values travel as two bytes, high byte first: 100 is 00 64, and 70000 is limited to ff
        // ff.
        auto hi = [](qint64 x) { return char((std::clamp<qint64>(x, 0, 0xffff) >> 8) & 0xff); };
        auto lo = [](qint64 x) { return char(std::clamp<qint64>(x, 0, 0xffff) & 0xff); };
        reply.append(char(kMonitorAddress));
        reply.append(char(0x88));
        reply.append(char(0x02));
        // A result code set as a fault wins even for a known code, and the stored values are still
        // sent after it.
        reply.append(char(m_faults.resultCode.value_or(known ? 0x00 : 0x01)));
        reply.append(char(m_faults.wrongCode ? request->code ^ 0x01 : request->code));
        reply.append(char(0x00)); // set-parameter type
        reply.append(hi(v.max));
        reply.append(lo(v.max));
        reply.append(hi(v.current));
        reply.append(lo(v.current));
    }
    // Brightness 50 of 100 gives 6e 88 02 00 10 00 00 64 00 32 and the checksum f2.
    reply.append(char(xorAll(kReplyChecksumSeed, reply)));
    // Reading past the end of the reply gets filler bytes.
    if (reply.size() < length)
        reply.append(QByteArray(length - reply.size(), char(0xff)));
    // A length shorter than the reply cuts it off, checksum first.
    return reply.left(length);
}

} // namespace kov
