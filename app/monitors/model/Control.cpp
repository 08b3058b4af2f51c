/*
 * Maps controls to their text values and back through one switch, and recognises USB-C inputs by
 * their id or name.
 */
#include "app/monitors/model/Control.h"

namespace kov {

namespace Controls {

QString rawValue(Control control)
{
    switch (control) {
    case Control::Brightness: return QStringLiteral("brightness");
    case Control::Contrast: return QStringLiteral("contrast");
    case Control::Volume: return QStringLiteral("volume");
    }
    return {};
}

std::optional<Control> fromRawValue(const QString& text)
{
    for (auto c : all) {
        if (rawValue(c) == text)
            return c;
    }
    return std::nullopt;
}

} // namespace Controls

bool InputOption::isUSBC() const
{
    const QString text = (id + QLatin1Char(' ') + name).toLower();
    for (const char* word : {"usb-c", "usb_c", "usbc", "type-c"}) {
        if (text.contains(QLatin1String(word)))
            return true;
    }
    // Compared against the original id, not the lowercased text, so "0x1b" does not match here.
    return id == QLatin1String("0x1B");
}

} // namespace kov
