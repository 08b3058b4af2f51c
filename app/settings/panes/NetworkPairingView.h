#pragma once

#include "app/monitors/MonitorController.h"

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kov {

class DisplayManager;

// Ties one monitor to an LG webOS or Samsung screen on the local network and pairs with it:
// the assigned screen and its pairing state, the screen that most likely is this monitor,
// the other screens found, a new search, and a screen entered by its address. The network
// work is the monitor layer's; this view shows its state and calls it.
class NetworkPairingView : public QWidget {
    Q_OBJECT
public:
    NetworkPairingView(MonitorControllerPtr controller, DisplayManager& manager, QWidget* parent = nullptr);

    // Whether pairing credentials for the assigned host were found at the last reading.
    bool paired() const { return m_paired; }
    // Pairings started here that have not ended yet.
    int pairingsRunning() const { return m_pairings; }

    // Assigns the device and pairs with it (the suggestion's "Pair", a row's "Assign").
    void assignAndPair(const NetworkDevice& device);

signals:
    // The view has been drawn again (after the pairing state was read, a search, a change).
    void redrawn();

private:
    void rebuild();
    void showStatus();
    void readPairing();
    void addTyped();
    QWidget* assignedCard();
    QWidget* suggestionCard(const NetworkDevice& device);
    QWidget* deviceRow(const NetworkDevice& device);
    void startPairing();
    static QCoro::Task<> pairAndReport(MonitorControllerPtr controller, QPointer<NetworkPairingView> view);
    static QCoro::Task<> readPaired(MonitorControllerPtr controller, QPointer<NetworkPairingView> view, quint64 asked);
    static QCoro::Task<> search(QPointer<DisplayManager> manager);

    MonitorControllerPtr m_controller;
    DisplayManager& m_manager;
    QVBoxLayout* m_stack = nullptr;
    QPointer<QWidget> m_content;
    bool m_paired = false;
    quint64 m_pairedAsked = 0;
    int m_pairings = 0;
    // Kept across redraws: the address being typed, and the pairing's progress line.
    QComboBox* m_typedKind = nullptr;
    QLineEdit* m_typedHost = nullptr;
    QLabel* m_typedRefused = nullptr;
    QWidget* m_progress = nullptr;
    QLabel* m_status = nullptr;
};

} // namespace kov
