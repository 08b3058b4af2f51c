#pragma once

#include "app/tools/stats/SystemStats.h"

#include <QWidget>

#include <map>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kov {

// The CPU loads of the recent samples as a line over a faint rounded background.
class Sparkline : public QWidget {
    Q_OBJECT
public:
    explicit Sparkline(QWidget* parent = nullptr);
    void setValues(const QList<double>& values);
    const QList<double>& values() const { return m_values; }
    // The line's points in a box of that size; none with fewer than two values.
    static QList<QPointF> points(const QList<double>& values, const QSizeF& size);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QList<double> m_values;
};

// What one statistic's item opens: its figures in rows, a bar or the CPU's sparkline, and a
// button to the menu-bar settings. Follows every sample of the model.
class StatDetailView : public QWidget {
    Q_OBJECT
public:
    StatDetailView(StatKind kind, SystemStats& stats, QWidget* parent = nullptr);

    StatKind kind() const { return m_kind; }
    static constexpr int width = 280;

    // x × 100 rounded half away from zero, then "%" ("37%").
    static QString pct(double x);
    // The bar's colour for a fraction: red above 0.85, orange above 0.65, else the accent.
    static QColor barColor(double x);
    // "2:05" for 125 minutes.
    static QString hoursAndMinutes(int minutes);

    // The rows shown now, label to value, in order (tests and screenshots).
    QList<QPair<QString, QString>> rows() const;
    QProgressBar* bar() const { return m_bar; }
    Sparkline* sparkline() const { return m_sparkline; }
    QLabel* note() const { return m_note; }
    QPushButton* settingsButton() const { return m_settings; }

    // Takes in the samples that came while its popup was closed (before the popup is sized
    // to open).
    void catchUp()
    {
        if (m_stale)
            refresh(true);
    }

protected:
    // A detail inside a closed popup is brought up to date when it opens.
    void showEvent(QShowEvent* e) override;

private:
    struct Row {
        QWidget* widget;
        QLabel* label;
        QLabel* value;
    };
    QLabel* addRow(const QString& key);
    void setRow(const QString& key, const QString& label, const QString& value);
    void setBar(double x);
    void refresh(bool evenIfClosed = false);

    StatKind m_kind;
    SystemStats& m_stats;
    QWidget* m_figures = nullptr;
    QProgressBar* m_bar = nullptr;
    Sparkline* m_sparkline = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_settings = nullptr;
    std::vector<std::pair<QString, Row>> m_rows;
    // Samples arrived while the popup holding the view was closed.
    bool m_stale = false;
};

} // namespace kov
