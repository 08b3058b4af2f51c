/*
 * Shows what the updater is doing and passes the user's choices to it. The constructor builds a
 * block for each phase once, and `sync()` then only shows, hides and fills them from the updater's
 * state. Each `changed` signal leads to a full `sync()`, so a button's effect is seen only when
 * the updater reports it. Text from the release feed or from an error is set as plain text.
 */
#include "app/settings/panes/UpdateSettings.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/diagnostics/update/Updater.h"
#include "app/settings/panes/PaneParts.h"
#include "app/ui/Glass.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kov {

using namespace PaneParts;

namespace {

// As tall as the notes up to the limit, then they scroll inside it.
class NotesArea : public QScrollArea {
public:
    // The vertical policy is fixed because `fit()` alone decides the height; a layout with room to
    // spare must not stretch the area.
    explicit NotesArea(int maxHeight) : m_max(maxHeight) { setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed); }
    // Wrapped text has no height until its width is known, so the label is asked for its height at
    // the viewport's present width. With the limit of 140, notes that need 90 pixels get 90, and
    // notes that need 300 get 140 and a scroll bar.
    void fit()
    {
        QWidget* w = widget();
        if (!w)
            return;
        // Before the first layout the viewport may have no width, and the height is then asked for
        // a width of 1.
        const int width = std::max(1, viewport()->width());
        const int needed = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
        const int h = std::min(needed, m_max);
        // Setting the height causes another resize, which calls `fit()` again. Leaving an equal
        // height alone is what ends that circle.
        if (h != height())
            setFixedHeight(h);
    }

protected:
    // A new width wraps the notes differently, so the height has to be found again.
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        fit();
    }

private:
    int m_max;
};

} // namespace

// All blocks are created here and stay for the life of the widget. The closing `sync()` hides
// those that do not fit the present phase, since `changed` only tells of later ones.
UpdateSettings::UpdateSettings(Updater& updater, std::function<void(const QUrl&)> openUrl, QWidget* parent)
    : QWidget(parent)
    , m_updater(updater)
    , m_openUrl(openUrl ? std::move(openUrl) : [](const QUrl& url) { QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("updateSettings"));
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_checking = busyRow(L10n::text(QStringLiteral("Checking…")));
    m_checking->setObjectName(QStringLiteral("updateChecking"));
    column->addWidget(m_checking);

    m_upToDate = symbolLabel(QStringLiteral("checkmark.circle.fill"), L10n::text(QStringLiteral("Kovantri is up to date.")),
                             Glass::green());
    m_upToDate->setObjectName(QStringLiteral("updateUpToDate"));
    column->addWidget(m_upToDate);

    // The release block.
    {
        m_release = new QWidget;
        m_release->setObjectName(QStringLiteral("updateRelease"));
        auto* block = new QVBoxLayout(m_release);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(8);
        // Starts with an empty text, as the version is known only once a release is found;
        // `sync()` fills it in.
        auto* title = symbolLabel(QStringLiteral("sparkles"), QString(), std::nullopt);
        m_releaseTitle = title->findChild<QLabel*>(QStringLiteral("text"));
        // Renamed only after the lookup above, which needs the name "text" that `symbolLabel()`
        // gave it.
        m_releaseTitle->setObjectName(QStringLiteral("updateReleaseTitle"));
        // The version comes from the feed: shown as it is written, never as markup.
        m_releaseTitle->setTextFormat(Qt::PlainText);
        QFont bold = m_releaseTitle->font();
        bold.setBold(true);
        m_releaseTitle->setFont(bold);
        block->addWidget(title);

        m_notes = new QLabel;
        m_notes->setObjectName(QStringLiteral("updateNotes"));
        m_notes->setTextFormat(Qt::PlainText);
        m_notes->setWordWrap(true);
        m_notes->setAlignment(Qt::AlignLeading | Qt::AlignTop);
        m_notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_notes->setFont(captionFont(m_notes->font()));
        auto* notesArea = new NotesArea(notesMaxHeight);
        m_notesArea = notesArea;
        m_notesArea->setObjectName(QStringLiteral("updateNotesArea"));
        m_notesArea->setWidget(m_notes);
        // The label takes the width of the viewport and wraps there. With the horizontal scroll
        // bar switched off, a wider label would be cut.
        m_notesArea->setWidgetResizable(true);
        m_notesArea->setFrameShape(QFrame::NoFrame);
        // The tint behind shows through.
        m_notesArea->viewport()->setAutoFillBackground(false);
        m_notes->setAutoFillBackground(false);
        m_notesArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_notesArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // The frame becomes the parent of the notes area, and `sync()` relies on that to hide both
        // together.
        block->addWidget(tintedBackground(m_notesArea, 10));

        auto* buttons = new QHBoxLayout;
        m_install = new QPushButton(L10n::text(QStringLiteral("Download and install")));
        m_install->setObjectName(QStringLiteral("installButton"));
        glassButton(m_install, true);
        connect(m_install, &QPushButton::clicked, this, [this] { m_updater.install(); });
        buttons->addWidget(m_install);
        auto* page = new QPushButton(L10n::text(QStringLiteral("Release page")));
        page->setObjectName(QStringLiteral("releasePageButton"));
        glassButton(page, false);
        // The release is read at the click and not captured here, so the button opens the page of
        // the newest one found, and does nothing when there is none.
        connect(page, &QPushButton::clicked, this, [this] {
            if (m_updater.latest())
                m_openUrl(m_updater.latest()->page);
        });
        buttons->addWidget(page);
        buttons->addStretch(1);
        block->addLayout(buttons);

        m_blocked = new QLabel;
        m_blocked->setObjectName(QStringLiteral("updateBlocked"));
        m_blocked->setWordWrap(true);
        m_blocked->setFont(calloutFont(m_blocked->font()));
        block->addWidget(m_blocked);

        m_restartCaption = caption(L10n::text(
            QStringLiteral("The app restarts after installing. The download is checked for the developer's signature first.")));
        m_restartCaption->setObjectName(QStringLiteral("updateRestartCaption"));
        block->addWidget(m_restartCaption);
        column->addWidget(m_release);
    }

    {
        m_downloading = new QWidget;
        m_downloading->setObjectName(QStringLiteral("updateDownloading"));
        auto* block = new QVBoxLayout(m_downloading);
        block->setContentsMargins(0, 0, 0, 0);
        block->setSpacing(4);
        auto* label = new QLabel(L10n::text(QStringLiteral("Downloading…")));
        label->setFont(calloutFont(label->font()));
        block->addWidget(label);
        m_progress = new QProgressBar;
        m_progress->setRange(0, 1000);
        m_progress->setTextVisible(false);
        m_progress->setMaximumHeight(8);
        // The bar shows no text of its own, so a screen reader gets the caption above it as its
        // name.
        m_progress->setAccessibleName(label->text());
        block->addWidget(m_progress);
        column->addWidget(m_downloading);
    }

    m_installing = busyRow(L10n::text(QStringLiteral("Installing…")));
    m_installing->setObjectName(QStringLiteral("updateInstalling"));
    column->addWidget(m_installing);

    m_failed = symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), QString(), Glass::orange());
    m_failed->setObjectName(QStringLiteral("updateFailed"));
    // Keeps the name "text", unlike the release title, so it has to be looked up inside
    // `m_failed`.
    m_failedText = m_failed->findChild<QLabel*>(QStringLiteral("text"));
    // The message may carry a server's or the system's words: never markup.
    m_failedText->setTextFormat(Qt::PlainText);
    column->addWidget(m_failed);

    auto* bottom = new QHBoxLayout;
    m_auto = new QCheckBox(L10n::text(QStringLiteral("Check for updates automatically")));
    m_auto->setObjectName(QStringLiteral("autoCheckToggle"));
    connect(m_auto, &QCheckBox::toggled, this, [this](bool on) { m_updater.setAutoCheck(on); });
    bottom->addWidget(m_auto);
    bottom->addStretch(1);
    m_checkNow = new QPushButton(L10n::text(QStringLiteral("Check now")));
    m_checkNow->setObjectName(QStringLiteral("checkNowButton"));
    glassButton(m_checkNow, false);
    // `check()` is a coroutine: the click returns at once, and progress and result arrive through
    // `changed`.
    connect(m_checkNow, &QPushButton::clicked, this, [this] { spawn(m_updater.check(), lcUpdate); });
    bottom->addWidget(m_checkNow);
    column->addLayout(bottom);

    auto* version = new QLabel(QStringLiteral("v") + m_updater.currentVersion());
    version->setObjectName(QStringLiteral("updateVersion"));
    version->setFont(captionFont(version->font()));
    Glass::setTextColor(version, Glass::secondaryText(version));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsSection(L10n::text(QStringLiteral("Updates")), QStringLiteral("arrow.down.circle"), version,
                                         content));

    connect(&m_updater, &Updater::changed, this, &UpdateSettings::sync);
    sync();
}

// Safe to call at any time, as it reads everything anew and sends nothing back to the updater. A
// phase with no block of its own leaves only the bottom row and the version in view.
void UpdateSettings::sync()
{
    const Updater::State& state = m_updater.state();
    using P = Updater::Phase;
    m_checking->setVisible(state.phase == P::Checking);
    m_upToDate->setVisible(state.phase == P::UpToDate);
    // Both are needed: the phase decides what is shown, and the release is dereferenced just
    // below.
    const bool release = state.phase == P::Available && m_updater.latest();
    m_release->setVisible(release);
    if (release) {
        const Updater::Release& latest = *m_updater.latest();
        m_releaseTitle->setText(L10n::format(L10n::text(QStringLiteral("Kovantri %@ is available")), {latest.version}));
        // Laying out a very long text freezes the window; the release page has all of it.
        if (latest.notes.size() > Updater::maxNotesShown) {
            // The text is longer than the limit here, so looking at index `cut` stays inside it. A
            // low surrogate there means its first half is the last unit kept. Were the limit 1000
            // with a pair at 999 and 1000, the cut would move to 999 and drop the pair whole.
            qsizetype cut = Updater::maxNotesShown;
            // Never half of a character that takes two code units.
            if (latest.notes.at(cut).isLowSurrogate())
                --cut;
            m_notes->setText(latest.notes.left(cut) + QStringLiteral("\n…"));
        }
        else
            m_notes->setText(latest.notes);
        // A new text at an unchanged width brings no resize event, so the height is fitted by
        // hand. The cast holds because the constructor puts a `NotesArea` in this member.
        static_cast<NotesArea*>(m_notesArea)->fit();
        // Hides the tinted frame, not only the area in it; otherwise a release without notes would
        // leave an empty box.
        m_notesArea->parentWidget()->setVisible(!latest.notes.isEmpty());
        // An empty string means that nothing stands in the way. Otherwise it is the reason shown
        // to the user, and it takes the place of the install button and the restart note. The
        // release page button stays in both cases.
        const QString blocker = m_updater.installBlocker();
        m_install->setVisible(blocker.isEmpty());
        m_blocked->setText(blocker);
        m_blocked->setVisible(!blocker.isEmpty());
        m_restartCaption->setVisible(blocker.isEmpty());
        Glass::setTextColor(m_blocked, Glass::orange());
    }
    m_downloading->setVisible(state.phase == P::Downloading);
    // The bar counts in thousandths, so a progress of 0.372 becomes 372.
    m_progress->setValue(int(state.progress * 1000));
    m_installing->setVisible(state.phase == P::Installing);
    m_failed->setVisible(state.phase == P::Failed);
    // Set in each phase, but visible only in the failed one.
    m_failedText->setText(state.message);
    {
        // `setChecked()` emits `toggled` when the value differs, which would write the updater's
        // own setting back to it.
        const QSignalBlocker quiet(m_auto);
        m_auto->setChecked(m_updater.autoCheck());
    }
    m_checkNow->setEnabled(state.phase != P::Checking && state.phase != P::Installing);
}

} // namespace kov
