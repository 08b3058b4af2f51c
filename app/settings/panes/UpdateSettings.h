#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;

namespace kov {

class Updater;

// The Updates card of the General pane: the running version, what the last check or install
// did, the release notes of a newer version with the buttons to install it or open its
// page, the switch for automatic checks and "Check now". It keeps nothing of its own and
// follows the updater.
class UpdateSettings : public QWidget {
    Q_OBJECT
public:
    // openUrl empty: the desktop's browser.
    explicit UpdateSettings(Updater& updater, std::function<void(const QUrl&)> openUrl = {}, QWidget* parent = nullptr);

    static constexpr int notesMaxHeight = 140;

private:
    void sync();

    Updater& m_updater;
    std::function<void(const QUrl&)> m_openUrl;
    QWidget* m_checking;
    QWidget* m_upToDate;
    QWidget* m_release;
    QLabel* m_releaseTitle;
    QScrollArea* m_notesArea;
    QLabel* m_notes;
    QPushButton* m_install;
    QLabel* m_blocked;
    QWidget* m_restartCaption;
    QWidget* m_downloading;
    QProgressBar* m_progress;
    QWidget* m_installing;
    QWidget* m_failed;
    QLabel* m_failedText;
    QCheckBox* m_auto;
    QPushButton* m_checkNow;
};

} // namespace kov
