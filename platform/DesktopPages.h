#pragma once

namespace kov {

// Pages of the desktop's own programs that the app offers to open.
class DesktopPages {
public:
    virtual ~DesktopPages() = default;

    enum class Page {
        DateTimeSettings, // the desktop's settings page for date and time
        Calendar,         // the desktop's calendar program
    };

    // Whether this desktop has the page (the entries that open it are hidden otherwise).
    virtual bool has(Page page) const = 0;
    // Opens it; false when it could not be started.
    virtual bool open(Page page) = 0;
};

} // namespace kov
