#include "app/monitors/ddc/DDCBackend.h"

#include "app/core/Localization.h"

#include <QTextBoundaryFinder>

#include <limits>

namespace kov {

QString DDCError::localizedDescription() const
{
    switch (m_kind) {
    case Kind::BusUnusable:
        return m_text; // the bus's own words: which device, and why
    case Kind::UnknownInput:
        return L10n::format(L10n::text(QStringLiteral("Unknown input: %@")), {m_text});
    }
    return {};
}

QString InputSource::id() const { return QString::asprintf("0x%02X", unsigned(code)); }

const std::array<InputSource, 6>& InputSource::all()
{
    static const std::array<InputSource, 6> table{{
        {"USB-C", 0x1B, 0xD1},
        {"DisplayPort 1", 0x0F, 0xD0},
        {"DisplayPort 2", 0x10, std::nullopt},
        {"HDMI 1", 0x11, 0x90},
        {"HDMI 2", 0x12, 0x91},
        {"Thunderbolt", 0x19, std::nullopt},
    }};
    return table;
}

DDCBackend::DDCBackend(DDCChannelPtr channel, bool lgInputMode)
    : m_channel(std::move(channel))
    , m_lgInputMode(lgInputMode)
{
}

VCP DDCBackend::vcp(Control control)
{
    switch (control) {
    case Control::Brightness: return VCP::Brightness;
    case Control::Contrast: return VCP::Contrast;
    case Control::Volume: return VCP::Volume;
    }
    return VCP::Brightness;
}

QString DDCBackend::inputId(qint64 reportedValue)
{
    const quint8 low = quint8(reportedValue & 0xff);
    for (const InputSource& row : InputSource::all()) {
        if (row.lgCode && *row.lgCode == low)
            return row.id();
    }
    return InputSource{"", low, std::nullopt}.id();
}

std::optional<qint64> DDCBackend::parseInputId(const QString& id)
{
    // Drop the first two characters as people see them (grapheme clusters).
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, id);
    for (int i = 0; i < 2; ++i) {
        if (graphemes.toNextBoundary() < 0)
            return std::nullopt;
    }
    const QStringView text = QStringView(id).mid(graphemes.position());

    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulate the magnitude unsigned; anything beyond a signed 64-bit number is no
    // number at all rather than the largest one.
    const quint64 limit = negative ? quint64(1) << 63 : (quint64(1) << 63) - 1;
    quint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            return std::nullopt;
        if (magnitude > (limit - quint64(digit)) / 16)
            return std::nullopt;
        magnitude = magnitude * 16 + quint64(digit);
    }
    if (negative)
        return magnitude == (quint64(1) << 63) ? std::numeric_limits<qint64>::min() : -qint64(magnitude);
    return qint64(magnitude);
}

std::optional<DDCBackend::InputWrite> DDCBackend::inputWrite(const QString& id, bool lgInputMode)
{
    const auto v = parseInputId(id);
    if (!v)
        return std::nullopt;
    if (lgInputMode) {
        for (const InputSource& row : InputSource::all()) {
            if (row.code == *v && row.lgCode)
                return InputWrite{*row.lgCode, DDCChannel::lgInputAddress};
        }
    }
    return InputWrite{*v, DDCChannel::hostAddress};
}

QCoro::Task<ControlValues> DDCBackend::read()
{
    const DDCChannelPtr channel = m_channel;
    ControlValues values;
    if (!channel)
        co_return values;
    for (Control control : Controls::all) {
        const auto reading = co_await channel->read(vcp(control));
        if (reading)
            values.insert(control, ControlValue{reading->current, std::max<qint64>(reading->max, 1)});
    }
    co_return values;
}

namespace {

// A write the bus did not take: when the channel says its bus cannot be used, nothing
// reached the monitor, and the caller must not take the value as set.
void throwWhenUnusable(const DDCChannel& channel, bool sent)
{
    if (sent)
        return;
    const QString problem = channel.problem();
    if (!problem.isEmpty())
        throw DDCError::busUnusable(problem);
}

} // namespace

QCoro::Task<> DDCBackend::set(Control control, qint64 value)
{
    const DDCChannelPtr channel = m_channel;
    if (!channel)
        co_return;
    const bool sent = co_await channel->write(vcp(control), value, DDCChannel::hostAddress);
    throwWhenUnusable(*channel, sent);
}

QCoro::Task<QList<InputOption>> DDCBackend::inputs()
{
    QList<InputOption> options;
    for (const InputSource& row : InputSource::all())
        options.append(InputOption{row.id(), QString::fromLatin1(row.name)});
    co_return options;
}

QCoro::Task<std::optional<QString>> DDCBackend::currentInput()
{
    const DDCChannelPtr channel = m_channel;
    if (!channel)
        co_return std::nullopt;
    const auto reading = co_await channel->read(VCP::InputSource);
    if (!reading)
        co_return std::nullopt;
    co_return inputId(reading->current);
}

QCoro::Task<> DDCBackend::switchInput(QString id)
{
    const DDCChannelPtr channel = m_channel;
    const auto message = inputWrite(id, m_lgInputMode);
    // Nothing to send: the input shown does not change either.
    if (!message)
        throw DDCError::unknownInput(id);
    if (!channel)
        co_return;
    const bool sent = co_await channel->write(VCP::InputSource, message->value, message->sourceAddress);
    throwWhenUnusable(*channel, sent);
}

} // namespace kov
