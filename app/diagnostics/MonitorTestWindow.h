#pragma once

#include "app/diagnostics/MonitorTestModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QVBoxLayout;

namespace kov {

class ElidedLabel;

class DisplayManager;

// The guided test's content: introduction with the list of methods, the run with its
// questions, the outcome with the choice of method, and the confirmation after saving.
// It shows the model and forwards the user's buttons to it; it keeps no state of its own.
class MonitorTestView : public QWidget {
    Q_OBJECT
public:
    // searchNetwork runs the network search and resolves when it is over.
    MonitorTestView(MonitorTestModelPtr model, std::function<QCoro::Task<>()> searchNetwork,
                    QWidget* parent = nullptr);

    const MonitorTestModelPtr& model() const { return m_model; }

    static constexpr int width = 460;

    // The text of a method's result line ("Brightness ✓   Volume –", or the error).
    static QString resultLine(const MonitorTestModel::Method& method, const MonitorTestModel::Result& result);

signals:
    // The window is closing (the test has been cancelled).
    void closing();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void rebuild();
    QWidget* methodList();
    QWidget* busyRow(const QString& text);
    void fitHeight();
    void applyColors();

    MonitorTestModelPtr m_model;
    std::function<QCoro::Task<>()> m_searchNetwork;
    ElidedLabel* m_name = nullptr;
    QVBoxLayout* m_body = nullptr;
    QPointer<QWidget> m_content;
};

// Opens the guided test: at most one window per monitor, brought to the front when open;
// closing it cancels the test (the value being probed is put back) and forgets it.
class MonitorTestWindow {
public:
    MonitorTestWindow() = delete;

    // The app's way in, with the process's display manager and the real control methods.
    static void show(MonitorController& controller);
    // Returns the window shown.
    static QWidget* show(const MonitorControllerPtr& controller, DisplayManager& manager,
                         std::shared_ptr<BackendFactory> factory = BackendFactory::standard());
    // The open window of a monitor key, or null.
    static QWidget* window(const QString& key);
    static QList<QWidget*> windows();
    // At quit: closes every test window and waits, at most waitMs of real time, until
    // every value a test changed has been put back.
    static void closeAll(int waitMs = 3000);

    // The window's title: "Monitor test – name".
    static QString title(const MonitorController& controller);
};

} // namespace kov
