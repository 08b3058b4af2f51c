#include "app/ui/ElidedLabel.h"

#include <gtest/gtest.h>

using namespace kov;

// The whole text is the tool tip exactly while it does not fit: from the label's first width
// on, and at once when the text changes at a width it already has.
TEST(ElidedLabel, ToolTipIsTheWholeTextWhileItIsCut)
{
    const QString longText = QStringLiteral("Conference room display by the window, left side");
    const QString shortText = QStringLiteral("Desk");
    ElidedLabel label;
    label.setText(longText);
    label.resize(80, label.sizeHint().height());
    label.show();
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026))) << label.shownText().toStdString();
    EXPECT_EQ(label.toolTip(), longText);

    label.setText(shortText);
    EXPECT_EQ(label.shownText(), shortText);
    EXPECT_EQ(label.toolTip(), QString());

    label.setText(longText);
    EXPECT_EQ(label.toolTip(), longText);

    label.resize(label.sizeHint().width() + 10, label.height());
    EXPECT_EQ(label.shownText(), longText);
    EXPECT_EQ(label.toolTip(), QString());
}

// Another program's text of any length (a hostile item's 200,000-character title) is held
// whole, but no more of it than a screen could show is measured, drawn or put in the tip.
TEST(ElidedLabel, AHostileLengthIsHeldButNotMeasured)
{
    const QString hostile = QStringLiteral("A title that never ends ").repeated(200000 / 24 + 1).left(200000);
    ElidedLabel label;
    label.setText(hostile);
    label.resize(300, label.sizeHint().height());
    label.show();
    EXPECT_EQ(label.text(), hostile);
    EXPECT_TRUE(label.shownText().endsWith(QChar(0x2026)));
    EXPECT_LE(label.toolTip().size(), ElidedLabel::longestMeasured + 1);
    EXPECT_TRUE(hostile.startsWith(label.toolTip().chopped(1)));
    ElidedLabel measured;
    measured.setText(hostile.left(ElidedLabel::longestMeasured));
    EXPECT_LE(label.sizeHint().width(), measured.sizeHint().width() + label.fontMetrics().horizontalAdvance(QChar(0x2026)));
}
