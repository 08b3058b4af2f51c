#pragma once

#include <QImage>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kov {

class Defaults;
class StatusItem;
class StatusItems;

// Empty items of ours that make gaps between menu-bar items: a thin line, a dot, or nothing.
class MenuBarSpacers : public QObject {
    Q_OBJECT
public:
    enum class Style { line, dot, empty };

    MenuBarSpacers(StatusItems& bar, Defaults& defaults, QObject* parent = nullptr);
    ~MenuBarSpacers() override;

    static MenuBarSpacers& shared();

    static constexpr int maxCount = 20;

    int count() const { return m_count; }
    double width() const { return m_width; }
    Style style() const { return m_style; }
    // Each saves the value and makes the bar match.
    void setCount(int count);
    void setWidth(double width);
    void setStyle(Style style);

    void sync();
    // Shared by every spacer; null for `empty`.
    static QImage image(Style style);
    static QString rawValue(Style style);
    static std::optional<Style> fromRawValue(const QString& text);

    // The spacer items now in the bar, in creation order.
    QList<StatusItem*> items() const;
    // Whether the bar is a tray: spacers are square there and stay where it puts them.
    bool inTray() const;

signals:
    void changed();

private:
    StatusItems& m_bar;
    Defaults& m_defaults;
    int m_count = 0;
    double m_width = 12.0;
    Style m_style = Style::line;
    std::vector<std::unique_ptr<StatusItem>> m_items;
};

} // namespace kov
