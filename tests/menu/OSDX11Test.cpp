#include "app/menu/OSD.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

using namespace kov;

namespace {

void clickAt(const QPoint& p)
{
    QProcess::execute("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
}

} // namespace

// Under a real X server and window manager: the indicator takes neither focus nor clicks.
TEST(OSDX11, KeepsFocusAndLetsClicksThrough)
{
    QWidget below;
    below.setWindowTitle("below");
    below.setGeometry(QGuiApplication::primaryScreen()->geometry().adjusted(100, 100, -100, -100));
    auto* edit = new QLineEdit(&below);
    int clicks = 0;
    struct Counter : QObject {
        int& n;
        explicit Counter(int& c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                ++n;
            return false;
        }
    } counter(clicks);
    below.installEventFilter(&counter);
    below.show();
    below.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&below, 5000));
    edit->setFocus();

    VirtualClock clock;
    OSD osd(clock, [](quint32) { return QString(); });
    osd.show(Control::Brightness, 50, 100, 1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(osd.panel(), 5000));
    // Focus must not move to the indicator while it is mapped and raised.
    EXPECT_FALSE(QTest::qWaitFor([&] { return QApplication::activeWindow() != &below; }, 300));

    clickAt(osd.panel()->geometry().center());
    EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 3000)) << "the click reached the window below";
    EXPECT_EQ(QApplication::activeWindow(), &below);
}
