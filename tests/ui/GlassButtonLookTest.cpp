#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include "fixtures/Screenshots.h"

#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <memory>

using namespace kov;

namespace {

// The looks the glass buttons once had as style sheets: what the drawn ones must match.
QString referenceSheet(bool prominent)
{
    const QColor a = Glass::accent();
    if (prominent) {
        const QColor fill = Glass::readable(a, Qt::white);
        QColor faint = a;
        faint.setAlphaF(0.4);
        return QStringLiteral("QAbstractButton { background: %1; color: white; border: 1px solid %2;"
                              " border-radius: 6px; padding: 3px 10px; font-weight: 600; }"
                              "QAbstractButton:hover { background: %2; }"
                              "QAbstractButton:disabled { background: %3; }")
            .arg(fill.name(), fill.darker(115).name(), faint.name(QColor::HexArgb));
    }
    return QStringLiteral("QAbstractButton { background: rgba(128,128,128,38); border: 1px solid "
                          "rgba(128,128,128,70); border-radius: 6px; padding: 3px 8px; }"
                          "QAbstractButton:hover { background: rgba(128,128,128,64); }"
                          "QAbstractButton:pressed { background: rgba(128,128,128,90); }"
                          "QAbstractButton:disabled { color: palette(mid); }");
}

QString referenceSegmentSheet(bool first)
{
    const QColor a = Glass::accent();
    const QString corners = first ? QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px;"
                                                   " border-right: none;")
                                  : QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;");
    return QStringLiteral("QPushButton { background: rgba(128,128,128,38); border: 1px solid rgba(128,128,128,70);"
                          " border-radius: 0px; %1 padding: 3px 10px; }"
                          "QPushButton:hover:!checked { background: rgba(128,128,128,64); }"
                          "QPushButton:checked { background: %2; color: white; border-color: %3; }")
        .arg(corners, a.name(), a.darker(115).name());
}

enum class Kind { Plain, Prominent, SegmentFirst, SegmentLast, ToolIcon, More };
enum class State { Normal, Hover, Pressed, Disabled, Focused };

struct Case {
    const char* what;
    Kind kind;
    bool checked;
    bool longLabel;
};

const Case cases[] = {
    {"plain", Kind::Plain, false, false},
    {"plain, long German label", Kind::Plain, false, true},
    {"plain, checked", Kind::Plain, true, false},
    {"prominent", Kind::Prominent, false, false},
    {"prominent, long German label", Kind::Prominent, false, true},
    {"first segment", Kind::SegmentFirst, false, false},
    {"first segment, checked", Kind::SegmentFirst, true, false},
    {"last segment", Kind::SegmentLast, false, false},
    {"last segment, checked", Kind::SegmentLast, true, true},
    {"tool button with an icon", Kind::ToolIcon, false, false},
    {"the card's menu button", Kind::More, false, false},
};

const State states[] = {State::Normal, State::Hover, State::Pressed, State::Disabled, State::Focused};

const char* stateName(State s)
{
    switch (s) {
    case State::Hover:
        return "hover";
    case State::Pressed:
        return "pressed";
    case State::Disabled:
        return "disabled";
    case State::Focused:
        return "focused by the keyboard";
    default:
        return "normal";
    }
}

// The button of a case, the old way (style sheet) or the new.
std::unique_ptr<QAbstractButton> makeButton(const Case& c, bool reference)
{
    const QString label = c.longLabel ? QStringLiteral("Alle Monitore gleichzeitig identifizieren")
                                      : QStringLiteral("Identify");
    const QColor ink = QApplication::palette().color(QPalette::WindowText);
    std::unique_ptr<QAbstractButton> b;
    switch (c.kind) {
    case Kind::ToolIcon: {
        auto* tool = new QToolButton;
        tool->setIcon(Symbols::icon(QStringLiteral("gearshape"), ink));
        b.reset(tool);
        if (reference)
            tool->setStyleSheet(referenceSheet(false));
        else
            glassButton(tool, false);
        break;
    }
    case Kind::More: {
        auto* tool = new QToolButton;
        tool->setIcon(Symbols::icon(QStringLiteral("ellipsis"), ink));
        tool->setAutoRaise(true);
        tool->setPopupMode(QToolButton::InstantPopup);
        tool->setMenu(new QMenu(tool));
        tool->menu()->addAction(QStringLiteral("Monitor settings…"));
        b.reset(tool);
        if (reference)
            tool->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
        else
            hideMenuIndicator(tool);
        break;
    }
    default: {
        b = std::make_unique<QPushButton>(label);
        const bool segment = c.kind == Kind::SegmentFirst || c.kind == Kind::SegmentLast;
        if (segment || c.checked)
            b->setCheckable(true);
        if (reference)
            b->setStyleSheet(segment ? referenceSegmentSheet(c.kind == Kind::SegmentFirst)
                                     : referenceSheet(c.kind == Kind::Prominent));
        else if (segment)
            glassSegment(b.get(), c.kind == Kind::SegmentFirst);
        else
            glassButton(b.get(), c.kind == Kind::Prominent);
        break;
    }
    }
    if (c.checked)
        b->setChecked(true);
    return b;
}

void putInState(QAbstractButton* b, State s)
{
    switch (s) {
    case State::Hover:
        // The pointer is moved over the shown button (see onWindow).
        break;
    case State::Pressed:
        b->setDown(true);
        break;
    case State::Disabled:
        b->setEnabled(false);
        break;
    default:
        break;
    }
}

QImage onWindow(QAbstractButton* button, const QSize& size, State state)
{
    QWidget window;
    window.resize(size);
    button->setParent(&window);
    button->setGeometry(QRect(QPoint(0, 0), size));
    if (state == State::Focused) {
        button->setFocusPolicy(Qt::StrongFocus);
        // Away from where an earlier case left the pointer.
        window.move(2 * size.width() + 200, 2 * size.height() + 200);
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        button->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(button->hasFocus());
    }
    if (state == State::Hover) {
        // The pointer enters through the window system, as it does on a desktop.
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::mouseMove(button, QPoint(size.width() / 2, size.height() / 2));
        EXPECT_TRUE(QTest::qWaitFor([&] { return button->underMouse(); }));
    }
    const QImage image = window.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    button->setParent(nullptr);
    return image;
}

struct Difference {
    int worst = 0;         // the largest difference of one channel
    double share = 0;      // the share of pixels beyond the border tolerance
    int insideChanged = 0; // pixels changed inside the border, away from the corners
    int borderBeyond = 0;  // pixels of the straight border runs beyond the border tolerance
};

// Inside the border (fill, text, icon, any menu arrow) both are drawn by the same code and
// must be identical. The 1 px border blends the same translucent colour, though the old one
// came out a few levels lighter on its straight runs (15 at most here): there each channel
// may differ by up to 24. The rounded corners (8 px boxes: the arc and where it meets the
// straight run) are anti-aliased differently, the old border drawing each corner as two half
// arcs: there any difference is allowed, as long as fewer than 2 % of all pixels go beyond 24.
constexpr int channelTolerance = 24;
constexpr double shareTolerance = 0.02;
constexpr int cornerBox = 8;

Difference compare(const QImage& a, const QImage& b)
{
    Difference d;
    int beyond = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int worst = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.worst = std::max(d.worst, worst);
            const bool corner = (x < cornerBox || x >= a.width() - cornerBox)
                && (y < cornerBox || y >= a.height() - cornerBox);
            const bool border = x == 0 || y == 0 || x == a.width() - 1 || y == a.height() - 1;
            if (worst > channelTolerance)
                ++beyond;
            if (!corner && !border && worst > 0)
                ++d.insideChanged;
            if (!corner && border && worst > channelTolerance)
                ++d.borderBeyond;
        }
    }
    d.share = double(beyond) / std::max(1, a.width() * a.height());
    return d;
}

} // namespace

// Every kind of glass button, in every state, light and dark, asks for the room and draws
// the picture its style sheet gave it; a side-by-side sheet (old left, new right) is saved.
TEST(GlassButtonLook, MatchesTheStyleSheetLook)
{
    struct Scheme {
        const char* name;
        QPalette palette;
    };
    const Scheme schemes[] = {{"light", QApplication::palette()}, {"dark", test::darkPalette()}};
    for (const Scheme& scheme : schemes) {
        test::PaletteScope scope(scheme.palette);
        QList<std::pair<QImage, QImage>> pairs;
        for (const Case& c : cases) {
            for (State s : states) {
                SCOPED_TRACE(std::string(scheme.name) + ", " + c.what + ", " + stateName(s));
                auto reference = makeButton(c, true);
                auto drawn = makeButton(c, false);
                putInState(reference.get(), s);
                putInState(drawn.get(), s);
                EXPECT_EQ(drawn->sizeHint(), reference->sizeHint());
                EXPECT_EQ(drawn->minimumSizeHint(), reference->minimumSizeHint());
                // In a row of a layout a button may get more room than it asks for; it is seen
                // over what its parent paints.
                const QSize size = reference->sizeHint() + QSize(14, 4);
                const QImage old = onWindow(reference.get(), size, s);
                const QImage now = onWindow(drawn.get(), size, s);
                ASSERT_EQ(now.size(), old.size());
                const Difference d = compare(old, now);
                EXPECT_EQ(d.insideChanged, 0);
                EXPECT_EQ(d.borderBeyond, 0);
                EXPECT_LT(d.share, shareTolerance) << "worst channel difference " << d.worst;
                pairs.append({old, now});
            }
        }
        int width = 0;
        int height = 0;
        for (const auto& [old, now] : pairs) {
            width = std::max(width, old.width() * 2 + 30);
            height += old.height() + 6;
        }
        QImage sheet(width, height, QImage::Format_ARGB32);
        sheet.fill(scheme.palette.color(QPalette::Window));
        QPainter p(&sheet);
        int y = 0;
        for (const auto& [old, now] : pairs) {
            p.drawImage(0, y, old);
            p.drawImage(old.width() + 20, y, now);
            y += old.height() + 6;
        }
        p.end();
        sheet.save(test::screenshotDir() + QStringLiteral("/glass-buttons-%1.png").arg(QLatin1String(scheme.name)));
    }
}

// Switching a button between plain and prominent (as a toggle's owner does) changes its
// look and size both ways, with no trace of the other look left.
TEST(GlassButtonLook, SwitchesBetweenPlainAndProminent)
{
    QPushButton plain(QStringLiteral("Show"));
    glassButton(&plain, false);
    QPushButton prominent(QStringLiteral("Show"));
    glassButton(&prominent, true);
    QPushButton switched(QStringLiteral("Show"));
    glassButton(&switched, false);
    for (QPushButton* target : {&prominent, &plain}) {
        glassButton(&switched, target == &prominent);
        EXPECT_EQ(switched.sizeHint(), target->sizeHint());
        EXPECT_EQ(switched.font(), target->font());
        switched.resize(target->sizeHint());
        target->resize(target->sizeHint());
        EXPECT_EQ(switched.grab().toImage(), target->grab().toImage());
    }
}
