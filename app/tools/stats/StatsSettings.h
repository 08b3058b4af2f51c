#pragma once

#include "app/tools/stats/SystemStats.h"
#include "app/ui/Glass.h"

#include <map>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLabel;

namespace kov {

// The menu-bar pane's section of the statistics: which are shown, how memory and disk
// read, whether items carry icons, and each shown statistic's live value. Every choice goes
// straight into the model, which saves and applies it.
class StatsSettings : public SettingsSection {
    Q_OBJECT
public:
    explicit StatsSettings(SystemStats& stats, QWidget* parent = nullptr);

    QCheckBox* toggle(StatKind kind) const { return m_toggles.at(kind); }
    QLabel* value(StatKind kind) const { return m_values.at(kind); }
    // The two segments of the memory or the disk picker, "Used %" then the free one.
    QList<QAbstractButton*> modeSegments(StatKind kind) const;
    QCheckBox* iconsToggle() const { return m_icons; }

private:
    StatsSettings(SystemStats& stats, QWidget* content, QWidget* parent);
    QWidget* modePicker(SystemStats::ValueMode mode, const QString& freeLabel,
                        std::function<void(SystemStats::ValueMode)> choose, QButtonGroup*& group);
    void refresh();

    SystemStats& m_stats;
    std::map<StatKind, QCheckBox*> m_toggles;
    std::map<StatKind, QLabel*> m_values;
    QButtonGroup* m_memoryPicker = nullptr;
    QButtonGroup* m_diskPicker = nullptr;
    QCheckBox* m_icons = nullptr;
};

} // namespace kov
