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
