/*
 * Checks the spacers against a simulated bar and in-memory settings: how many items exist, what
 * they look like, and what is stored or read back. Changing the count makes or deletes items at
 * once, while width and style are applied to the items already there. Construction only reads the
 * stored values, so a test has to set a count before there is an item to look at.
 */
#include "app/tools/menubar/MenuBarSpacers.h"
#include "platform/Defaults.h"
#include "platform/StatusItems.h"
#include "platform/sim/SimStatusItems.h"

#include <gtest/gtest.h>

using namespace kov;

namespace {

struct SpacerRig {
    MemoryDefaults defaults;
    SimStatusItems bar;
    // Declared last so that it is destroyed first, while the bar and the settings still exist.
    std::unique_ptr<MenuBarSpacers> spacers;
    SpacerRig() { spacers = std::make_unique<MenuBarSpacers>(bar, defaults); }
    QStringList names() const
    {
        // Follows the bar from left to right, which puts the newest item first; spacers->items()
        // runs the other way, oldest first.
        QStringList out;
        for (SimStatusItem* i : bar.ownItems())
            out << i->autosaveName();
        return out;
    }
};

} // namespace

TEST(MenuBarSpacers, CountMakesAndRemovesTheNewestItems)
{
    // Outlives the rig, whose last spacers go when it does.
    QStringList removed;
    SpacerRig rig;
    rig.spacers->setCount(3);
    // The bar puts each new item at the left.
    EXPECT_EQ(rig.names(), (QStringList{"kova.spacer.2", "kova.spacer.1", "kova.spacer.0"}));
    EXPECT_EQ(rig.defaults.number("spacers.count"), 3.0);
    for (StatusItem* item : rig.spacers->items()) {
        // Read now and copied into the lambda: when destroyed() is emitted, only the QObject part
        // of the item is left to ask.
        const QString name = item->autosaveName();
        QObject::connect(item, &QObject::destroyed, [&removed, name] { removed << name; });
    }
    rig.spacers->setCount(1);
    // No event loop runs in between, so setCount() must delete the items itself, highest index
    // first.
    EXPECT_EQ(removed, (QStringList{"kova.spacer.2", "kova.spacer.1"}));
    EXPECT_EQ(rig.names(), QStringList{"kova.spacer.0"});
    // Made again at the same index, a spacer gets its old name.
    rig.spacers->setCount(2);
    EXPECT_EQ(rig.spacers->items().last()->autosaveName(), "kova.spacer.1");
}

TEST(MenuBarSpacers, WidthAndLookApplyToEveryItem)
{
    SpacerRig rig;
    // Width and style are set while there are no items, so this part covers new items; the changes
    // further down cover existing ones.
    rig.spacers->setWidth(24);
    rig.spacers->setStyle(MenuBarSpacers::Style::dot);
    rig.spacers->setCount(2);
    const QImage dot = MenuBarSpacers::image(MenuBarSpacers::Style::dot);
    ASSERT_FALSE(dot.isNull());
    // The size is in logical points, but pixel() below counts device pixels. At a ratio of 2 the
    // image is 12 by 32, with (6, 16) in its middle.
    EXPECT_EQ(dot.size() / dot.devicePixelRatio(), QSize(6, 16));
    for (StatusItem* item : rig.spacers->items()) {
        EXPECT_EQ(item->length(), 24);
        EXPECT_EQ(item->look().image, dot);
        EXPECT_TRUE(item->look().templateImage);
        EXPECT_EQ(item->look().imagePosition, StatusItemLook::ImagePosition::Only);
        EXPECT_EQ(item->look().toolTip, "Spacer (hold Super and drag to move)");
    }
    // The dot is a small circle in the middle; the line a thin bar down the middle.
    EXPECT_GT(qAlpha(dot.pixel(6, 16)), 200);
    EXPECT_EQ(qAlpha(dot.pixel(6, 4)), 0);
    const QImage line = MenuBarSpacers::image(MenuBarSpacers::Style::line);
    EXPECT_GT(qAlpha(line.pixel(6, 4)), 200);
    EXPECT_EQ(qAlpha(line.pixel(1, 16)), 0);

    auto* first = rig.spacers->items().first();
    rig.spacers->setWidth(6);
    EXPECT_EQ(rig.spacers->items().size(), 2);
    EXPECT_EQ(rig.spacers->items().first(), first) << "a width change makes no new item";
    EXPECT_EQ(first->length(), 6);

    // The empty style takes the image away but keeps the items, so the line can come back on them
    // below.
    rig.spacers->setStyle(MenuBarSpacers::Style::empty);
    for (StatusItem* item : rig.spacers->items())
        EXPECT_TRUE(item->look().image.isNull());
    rig.spacers->setStyle(MenuBarSpacers::Style::line);
    for (StatusItem* item : rig.spacers->items())
        EXPECT_EQ(item->look().image, line);
    EXPECT_EQ(rig.defaults.string("spacers.style"), "line");
}

TEST(MenuBarSpacers, StoredValuesReadWithTheirDefaults)
{
    SimStatusItems bar;
    // Undefined stands for a key that is not written at all, as opposed to one with an unusable
    // value.
    struct Case {
        QJsonValue count, width, style;
        int expectedCount;
        double expectedWidth;
        MenuBarSpacers::Style expectedStyle;
    };
    // Unusable values fall back one by one: "wide" is no number and gives 12, "Dots" matches no
    // style and gives the line, and -4 becomes 0, while the usable values beside them are kept.
    const Case cases[] = {
        {QJsonValue::Undefined, QJsonValue::Undefined, QJsonValue::Undefined, 0, 12, MenuBarSpacers::Style::line},
        {2, 10, "dot", 2, 10, MenuBarSpacers::Style::dot},
        {1, "wide", "Dots", 1, 12, MenuBarSpacers::Style::line},
        {-4, 24, "empty", 0, 24, MenuBarSpacers::Style::empty},
    };
    for (const Case& c : cases) {
        MemoryDefaults d;
        if (!c.count.isUndefined())
            d.setValue("spacers.count", c.count);
        if (!c.width.isUndefined())
            d.setValue("spacers.width", c.width);
        if (!c.style.isUndefined())
            d.setValue("spacers.style", c.style);
        MenuBarSpacers s(bar, d);
        EXPECT_EQ(s.count(), c.expectedCount);
        EXPECT_EQ(s.width(), c.expectedWidth);
        EXPECT_EQ(s.style(), c.expectedStyle);
        // This holds for the stored counts of 2 and 1 as well, although count() already reports
        // them.
        EXPECT_TRUE(bar.ownItems().isEmpty()) << "construction makes no item";
    }
}
