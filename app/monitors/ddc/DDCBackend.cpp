#include "app/monitors/ddc/DDCBackend.h"

#include "app/core/Localization.h"

#include <QTextBoundaryFinder>

#include <algorithm>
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

namespace {

// Skips spaces; true when something is left.
bool skipSpaces(const QByteArray& t, qsizetype& i)
{
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\r' || t[i] == '\n'))
        ++i;
    return i < t.size();
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Two hex digits at i (moved past them); none when there are not two.
std::optional<quint8> hexByte(const QByteArray& t, qsizetype& i)
{
    if (i + 1 >= t.size() || hexDigit(t[i]) < 0 || hexDigit(t[i + 1]) < 0)
        return std::nullopt;
    const quint8 v = quint8(hexDigit(t[i]) * 16 + hexDigit(t[i + 1]));
    i += 2;
    return v;
}

// The part between the parenthesis at open and the one that closes it; empty when it
// never closes.
QByteArray group(const QByteArray& t, qsizetype open)
{
    int depth = 0;
    for (qsizetype i = open; i < t.size(); ++i) {
        if (t[i] == '(')
            ++depth;
        else if (t[i] == ')' && --depth == 0)
            return t.mid(open + 1, i - open - 1);
    }
    return {};
}

// MCCS names of the inputs the menu's table does not have.
const char* mccsInputName(quint8 code)
{
    switch (code) {
    case 0x01: return "VGA 1";
    case 0x02: return "VGA 2";
    case 0x03: return "DVI 1";
    case 0x04: return "DVI 2";
    case 0x0C: return "Component 1";
    case 0x0D: return "Component 2";
    default: return nullptr;
    }
}

} // namespace

std::optional<QStringList> DDCBackend::listedInputs(const QByteArray& capabilities)
{
    const qsizetype vcp = capabilities.indexOf("vcp(");
    if (vcp < 0)
        return std::nullopt;
    const QByteArray codes = group(capabilities, vcp + 3);
    qsizetype i = 0;
    while (skipSpaces(codes, i)) {
        const auto code = hexByte(codes, i);
        if (!code) {
            ++i; // not a code: passed over
            continue;
        }
        if (!skipSpaces(codes, i) || codes[i] != '(')
            continue;
        const QByteArray values = group(codes, i);
        i += values.size() + 2;
        if (*code != quint8(VCP::InputSource))
            continue;
        QStringList ids;
        qsizetype j = 0;
        // Values may come with or without spaces between them ("0F 11" or "0F11").
        while (skipSpaces(values, j)) {
            const auto v = hexByte(values, j);
            if (!v)
                return std::nullopt;
            const QString id = inputId(*v);
            if (!ids.contains(id))
                ids.append(id);
        }
        if (ids.isEmpty())
            return std::nullopt;
        return ids;
    }
    return std::nullopt;
}

QList<InputOption> DDCBackend::inputOptions(const std::optional<QStringList>& listed)
{
    QList<InputOption> options;
    for (const InputSource& row : InputSource::all()) {
        if (!listed || listed->contains(row.id()))
            options.append(InputOption{row.id(), QString::fromLatin1(row.name)});
    }
    if (!listed)
        return options;
    for (const QString& id : *listed) {
        if (std::any_of(options.begin(), options.end(), [&](const InputOption& o) { return o.id == id; }))
            continue;
        const auto code = parseInputId(id);
        const char* name = code ? mccsInputName(quint8(*code)) : nullptr;
        options.append(InputOption{id, name ? QString::fromLatin1(name) : id});
    }
    return options;
}

QCoro::Task<QList<InputOption>> DDCBackend::inputs()
{
    // Where the monitor lists its inputs, only those are offered; read once, as the text
    // takes a number of transfers.
    if (!m_capabilitiesRead && m_channel) {
        const DDCChannelPtr channel = m_channel;
        const std::optional<QByteArray> text = co_await channel->capabilities();
        m_capabilitiesRead = true;
        m_listedInputs = text ? listedInputs(*text) : std::nullopt;
    }
    co_return inputOptions(m_listedInputs);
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
