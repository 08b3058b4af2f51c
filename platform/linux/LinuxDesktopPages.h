#pragma once

#include "platform/linux/Internal.h"

#include "platform/DesktopPages.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kov {

// The pages of the running desktop (XDG_CURRENT_DESKTOP), opened by starting its own
// program with an argument list; a desktop without a known program has no such page.
class LinuxDesktopPages final : public DesktopPages {
public:
    struct Command {
        QString program;
        QStringList arguments;
        bool operator==(const Command&) const = default;
    };
    // Finds a program on PATH: its full path, or empty.
    using Finder = std::function<QString(const QString&)>;
    using Starter = std::function<bool(const Command&)>;

    LinuxDesktopPages();
    LinuxDesktopPages(QString desktops, Finder find, Starter start);

    bool has(Page page) const override { return command(page).has_value(); }
    bool open(Page page) override;

    // The first program of that desktop for the page that is installed.
    std::optional<Command> command(Page page) const;

private:
    QStringList m_desktops;
    Finder m_find;
    Starter m_start;
};

} // namespace kov
