/*
 * Checks that control names are read only in their exact spelling, that an input counts as USB-C
 * by its id or its name, and that two inputs are equal only if both fields are.
 */
#include "app/monitors/model/Control.h"

#include <gtest/gtest.h>

using namespace kov;

TEST(Control, TextIsExact)
{
    EXPECT_EQ(Controls::fromRawValue("volume"), Control::Volume);
    EXPECT_EQ(Controls::fromRawValue("brightness"), Control::Brightness);
    EXPECT_FALSE(Controls::fromRawValue("Brightness"));
    EXPECT_FALSE(Controls::fromRawValue("brightness "));
    EXPECT_FALSE(Controls::fromRawValue(""));
}

// The id "0x1B" must match exactly, while words like "usb_c" count in either case, even within the
// id. Id and name are not joined: "usb" and "c" give false.
TEST(InputOption, UsbCRule)
{
    struct Case {
        const char* id;
        const char* name;
        bool usbc;
    };
    const Case cases[] = {
        {"0x1B", "Port", true},       {"0x1b", "Port", false},     {"0x11", "USB-C Hub", true},
        {"x", "usb_c dock", true},    {"y", "Type-C", true},       {"usb", "c", false},
        {"USBC", "", true},           {"0x0F", "DisplayPort 1", false}, {"0x1B ", "Port", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ((InputOption{c.id, c.name}.isUSBC()), c.usbc) << c.id << " / " << c.name;
}

TEST(InputOption, EqualityCoversBothFields)
{
    EXPECT_NE((InputOption{"0x11", "HDMI 1"}), (InputOption{"0x11", "HDMI"}));
    EXPECT_EQ((InputOption{"0x11", "HDMI 1"}), (InputOption{"0x11", "HDMI 1"}));
}
