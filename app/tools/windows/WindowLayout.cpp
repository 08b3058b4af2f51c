/*
 * Saved window layouts are turned into compact JSON and back, and saved windows are paired with
 * live ones to find the frame each should get. Reading is all or nothing: a missing member or a
 * wrong type anywhere rejects the whole document instead of giving a partial result. The writer
 * and the reader must agree on member names and on the nested pairs of a frame. Pairing works on
 * plain lists and needs no JSON.
 */
#include "app/tools/windows/WindowLayout.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace kov::WindowLayouts {

namespace {

// 2001-01-01 00:00:00 UTC in milliseconds since 1970.
constexpr qint64 kReferenceMs = 978307200000LL;

QJsonArray pair(double a, double b)
{
    QJsonArray p;
    p.append(a);
    p.append(b);
    return p;
}

std::optional<std::pair<double, double>> readPair(const QJsonValue& v)
{
    const QJsonArray a = v.toArray();
    if (!v.isArray() || a.size() != 2 || !a[0].isDouble() || !a[1].isDouble())
        return std::nullopt;
    return std::make_pair(a[0].toDouble(), a[1].toDouble());
}

// A missing member reads as an undefined value, which is not a string, so it fails like a wrong
// type does. An empty string is accepted.
std::optional<QString> text(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<SavedWindow> decodeWindow(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto bundle = text(o, "bundleID");
    const auto title = text(o, "title");
    const QJsonValue index = o.value(QLatin1String("index"));
    // A missing or non-array frame becomes an empty array here, and the size test below then
    // rejects it.
    const QJsonArray frame = o.value(QLatin1String("frame")).toArray();
    if (!bundle || !title || !index.isDouble() || frame.size() != 2)
        return std::nullopt;
    const double i = index.toDouble();
    // JSON numbers are doubles: 3.0 passes, 1.5 does not. The bound keeps the conversion to int
    // below within range. Negative indexes pass, but can never equal a live window's position in
    // match().
    if (i != std::floor(i) || std::abs(i) > 2147483647.0)
        return std::nullopt;
    const auto origin = readPair(frame[0]);
    const auto size = readPair(frame[1]);
    if (!origin || !size)
        return std::nullopt;
    return SavedWindow{*bundle, *title, int(i), QRectF(origin->first, origin->second, size->first, size->second)};
}

std::optional<SavedLayout> decodeLayout(const QJsonValue& value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto setup = text(o, "setup");
    const auto name = text(o, "name");
    const QJsonValue savedAt = o.value(QLatin1String("savedAt"));
    const QJsonValue windows = o.value(QLatin1String("windows"));
    if (!setup || !name || !savedAt.isDouble() || !windows.isArray())
        return std::nullopt;
    SavedLayout layout;
    layout.setup = *setup;
    layout.name = *name;
    // The stored number is seconds since the reference date, with a fraction: 1.5 becomes
    // 978307201500 ms. Rounding, not truncating, keeps a product just below a whole millisecond
    // from losing one.
    layout.savedAt = QDateTime::fromMSecsSinceEpoch(kReferenceMs + qint64(std::llround(savedAt.toDouble() * 1000)),
                                                    Qt::UTC);
    for (const QJsonValue& w : windows.toArray()) {
        auto window = decodeWindow(w);
        if (!window)
            return std::nullopt;
        layout.windows.append(*window);
    }
    return layout;
}

} // namespace

QByteArray encode(const SavedLayouts& layouts)
{
    QJsonObject root;
    // The map's key becomes the member name and the layout's setup is written separately inside
    // it; neither is checked against the other, here or in decode().
    for (const auto& [key, layout] : layouts) {
        QJsonArray windows;
        for (const SavedWindow& w : layout.windows) {
            QJsonObject o;
            o.insert(QStringLiteral("bundleID"), w.bundleID);
            o.insert(QStringLiteral("title"), w.title);
            o.insert(QStringLiteral("index"), w.index);
            QJsonArray frame;
            frame.append(pair(w.frame.x(), w.frame.y()));
            frame.append(pair(w.frame.width(), w.frame.height()));
            o.insert(QStringLiteral("frame"), frame);
            windows.append(o);
        }
        QJsonObject l;
        l.insert(QStringLiteral("setup"), layout.setup);
        l.insert(QStringLiteral("name"), layout.name);
        l.insert(QStringLiteral("savedAt"), double(layout.savedAt.toMSecsSinceEpoch() - kReferenceMs) / 1000.0);
        l.insert(QStringLiteral("windows"), windows);
        root.insert(key, l);
    }
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

std::optional<SavedLayouts> decode(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Empty input does not parse and gives nullopt, whereas an empty object gives an empty set of
    // layouts, so callers can tell the two apart.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    SavedLayouts layouts;
    const QJsonObject root = doc.object();
    for (auto it = root.begin(); it != root.end(); ++it) {
        auto layout = decodeLayout(it.value());
        if (!layout)
            return std::nullopt;
        layouts.emplace(it.key(), std::move(*layout));
    }
    return layouts;
}

// The list is taken by value, so sorting leaves the caller's order alone. The same monitors listed
// in any order give one key: B, A and A, B both become "A+B". Repeated keys are kept.
QString setupKey(QStringList monitorKeys)
{
    // Monitor keys are plain ASCII, so code-unit order is character-code order.
    std::sort(monitorKeys.begin(), monitorKeys.end());
    return monitorKeys.join(QLatin1Char('+'));
}

// Live windows are served in list order, and each takes the first free saved window with its
// title, or else the free one whose index is its position. With A at 0 and B at 1 saved, live B, A
// are both matched by title despite the swap; a live C in second place after A gets B's frame. The
// bundleID is not compared, so the lists passed in decide which windows compete.
QList<std::pair<WindowId, QRectF>> match(const QList<SavedWindow>& saved, const QList<LiveWindow>& live)
{
    QList<std::pair<WindowId, QRectF>> out;
    // Holds saved indexes, not list positions, so saved windows that share an index count as one
    // and only one of them can be handed out.
    QSet<int> used;
    for (qsizetype p = 0; p < live.size(); ++p) {
        const LiveWindow& w = live[p];
        const SavedWindow* found = nullptr;
        // Without this test an untitled window would match a saved empty title before its position
        // was tried.
        if (!w.title.isEmpty()) {
            for (const SavedWindow& s : saved) {
                if (!used.contains(s.index) && s.title == w.title) {
                    found = &s;
                    break;
                }
            }
        }
        if (!found) {
            for (const SavedWindow& s : saved) {
                if (!used.contains(s.index) && s.index == p) {
                    found = &s;
                    break;
                }
            }
        }
        // A live window with no partner is left out, so the result can be shorter than the live
        // list.
        if (!found)
            continue;
        used.insert(found->index);
        out.append({w.id, found->frame});
    }
    return out;
}

} // namespace kov::WindowLayouts
