#include "app/ui/SymbolLabel.h"
#include "app/ui/Symbols.h"

#include <QImage>

#include <gtest/gtest.h>

using namespace kov;

// A symbol label asks for the room and draws the picture of a label holding the symbol's
// pixmap: alone, in a wider box with its alignment, with a margin, and disabled.
TEST(SymbolLabel, LooksAndSizesAsALabelHoldingTheSymbol)
{
    const QString name = QStringLiteral("sun.max.fill");
    const QColor colour(0xff, 0x9f, 0x0a);
    struct Case {
        const char* what;
        int fixedWidth;
        Qt::Alignment alignment;
        int margin;
        bool enabled;
    };
    const Case cases[] = {
        {"plain", 0, Qt::AlignLeft | Qt::AlignVCenter, 0, true},
        {"centred in a wider box", 22, Qt::AlignCenter, 0, true},
        {"with a margin, at the right", 40, Qt::AlignRight | Qt::AlignBottom, 3, true},
        {"disabled", 22, Qt::AlignCenter, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QLabel held;
        held.setPixmap(Symbols::pixmap(name, 16, colour));
        SymbolLabel drawn(name, 16, colour);
        for (QLabel* l : {&held, static_cast<QLabel*>(&drawn)}) {
            if (c.fixedWidth)
                l->setFixedWidth(c.fixedWidth);
            l->setAlignment(c.alignment);
            l->setMargin(c.margin);
            l->setEnabled(c.enabled);
        }
        EXPECT_EQ(drawn.sizeHint(), held.sizeHint());
        EXPECT_EQ(drawn.minimumSizeHint(), held.minimumSizeHint());
        const QSize size = held.sizeHint().expandedTo(QSize(30, 24));
        held.resize(size);
        drawn.resize(size);
        EXPECT_EQ(drawn.grab().toImage(), held.grab().toImage());
    }
}
