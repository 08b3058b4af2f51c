/*
 * Shows the set-up steps and keeps each row in line with the service behind it. The constructor
 * builds the rows, connects the buttons and the key controller's signals, and then calls the
 * update methods, which read the services and write the result into the rows. While the view is
 * shown, a repeating timer runs recheck() for the keys, the window tools and the competing
 * utilities; the network and login rows change only after a click. The network search is a
 * coroutine that can outlast the view, so it shares the m_alive flag with the destructor. Each
 * service may be null, which leaves its row undone or hidden.
 */
#include "app/menu/onboarding/OnboardingView.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/core/Log.h"
#include "app/menu/keys/MediaKeyController.h"
#include "app/monitors/StartupServices.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"
#include "platform/LoginItem.h"
#include "platform/Permissions.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <array>

namespace kov {

namespace {

// Display utilities that take the brightness and volume keys themselves, by the name shown
// and the names their programs run under.
struct KnownUtility {
    const char* shown;
    std::array<const char*, 2> programs;
};
// Names are compared exactly and with case, so both spellings are listed for each utility.
const std::array<KnownUtility, 4> kConflicting{{
    {"BetterDisplay", {"betterdisplay", "BetterDisplay"}},
    {"MonitorControl", {"monitorcontrol", "MonitorControl"}},
    {"Lunar", {"lunar", "Lunar"}},
    {"DisplayBuddy", {"displaybuddy", "DisplayBuddy"}},
}};

// Matches on either the executable or the process name. The result points into the constant table,
// so two processes belong to the same utility exactly when their pointers are equal;
// conflictingApps() relies on that.
const KnownUtility* utilityOf(const RunningProcess& p)
{
    for (const KnownUtility& u : kConflicting) {
        for (const char* program : u.programs) {
            const QLatin1String name(program);
            if (p.executable == name || p.name == name)
                return &u;
        }
    }
    return nullptr;
}

QFont scaledFont(const QWidget* w, double factor, bool bold)
{
    QFont f = w->font();
    // A font set in pixels reports a point size of -1, so its pixel size is scaled instead. At a
    // factor of 1.35, 10 pt becomes 13.5 pt, while 15 px gives 20.25 and is rounded to 20 px.
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * factor);
    else
        f.setPixelSize(qRound(f.pixelSize() * factor));
    f.setBold(bold);
    return f;
}

} // namespace

// ---- one step ----------------------------------------------------------------------------

OnboardingStep::OnboardingStep(const QString& title, const QString& button, QWidget* parent)
    : QWidget(parent), m_mark(new QLabel(this)), m_title(new QLabel(title, this)), m_text(new QLabel(this)),
      m_button(new QPushButton(button, this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Top alignment keeps the mark and the button beside the title when the text below it wraps to
    // several lines.
    row->addWidget(m_mark, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    words->addWidget(m_title);
    words->addWidget(m_text);
    row->addLayout(words, 1);
    row->addWidget(m_button, 0, Qt::AlignTop);
    m_text->setWordWrap(true);
    // Plain text shows any markup characters as they are and still breaks the line at the newline
    // that updateKeys() puts before a problem.
    m_text->setTextFormat(Qt::PlainText);
    m_title->setTextFormat(Qt::PlainText);
    glassButton(m_button, false);
    restyle();
}

void OnboardingStep::setDone(bool done)
{
    // The rechecks call this with the same value again and again; only a real change is worth a
    // new pixmap and new fonts.
    if (m_done == done)
        return;
    m_done = done;
    restyle();
}

void OnboardingStep::setText(const QString& text) { m_text->setText(text); }
QString OnboardingStep::title() const { return m_title->text(); }
QString OnboardingStep::text() const { return m_text->text(); }

void OnboardingStep::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Colours and sizes are worked out from this widget's palette and font, so both changes need a
    // new pass. restyle() sets fonts on the child labels, not on this widget, so it does not lead
    // back here through a font change.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        restyle();
}

void OnboardingStep::restyle()
{
    // The mark is as tall as a line of this enlarged font. OnboardingView indents the window
    // tools' text by the same 1.35 height plus the row spacing of 12, so a change to either number
    // has to be made there too.
    const QFont markFont = scaledFont(this, 1.35, false);
    const int size = QFontMetrics(markFont).height();
    const QColor colour = m_done ? Glass::readable(Glass::green(), Glass::backgroundBehind(this), 3.0)
                                 : Glass::secondaryText(this);
    m_mark->setPixmap(Symbols::pixmap(m_done ? QString::fromLatin1(kovSymbol("checkmark.circle.fill"))
                                             : QString::fromLatin1(kovSymbol("circle")),
                                      size, colour, devicePixelRatioF()));
    m_mark->setFixedSize(size, size);
    m_title->setFont(scaledFont(this, 1.0, true));
    m_text->setFont(scaledFont(this, 0.93, false));
    Glass::setTextColor(m_text, Glass::secondaryText(this));
    // The button needs both conditions: a finished step hides it even when it is offered, and an
    // open step hides it when pressing it could not help.
    m_button->setVisible(!m_done && m_offered);
}

void OnboardingStep::setOffered(bool offered)
{
    if (m_offered == offered)
        return;
    m_offered = offered;
    restyle();
}

// ---- the view ----------------------------------------------------------------------------

OnboardingView::OnboardingView(OnboardingServices services, std::function<void()> done, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)), m_doneAction(std::move(done))
{
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    // Header: the app's icon beside the welcome.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    icon->setPixmap(Symbols::appIcon().pixmap(QSize(56, 56), devicePixelRatioF()));
    icon->setFixedSize(56, 56);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* welcome = new QVBoxLayout;
    welcome->setSpacing(2);
    auto* title = new QLabel(L10n::text(QStringLiteral("Welcome to Kovantri")), this);
    title->setFont(scaledFont(this, 1.35, true));
    title->setWordWrap(true);
    auto* subtitle = new QLabel(L10n::text(QStringLiteral("A few permissions are needed so everything works.")), this);
    subtitle->setWordWrap(true);
    Glass::setTextColor(subtitle, Glass::secondaryText(this));
    welcome->addWidget(title);
    welcome->addWidget(subtitle);
    header->addLayout(welcome, 1);
    column->addLayout(header);

    // This desktop asks no permission for the keys or the network: the keys are ours when
    // the grab succeeds, and the network step is a search that may be run again.
    m_keys = new OnboardingStep(L10n::text(QStringLiteral("Brightness and volume keys")),
                                L10n::text(QStringLiteral("Try again")), this);
    m_network = new OnboardingStep(L10n::text(QStringLiteral("Local network")),
                                   L10n::text(QStringLiteral("Search network")), this);
    m_login = new OnboardingStep(L10n::text(QStringLiteral("Launch at login")), L10n::text(QStringLiteral("Enable")), this);
    m_login->setText(L10n::text(QStringLiteral("Keeps your monitors controlled after every restart.")));
    column->addWidget(m_keys);
    // Moving other windows is the window manager's to allow, apart from the keys.
    m_windowControl = new QLabel(this);
    m_windowControl->setObjectName(QStringLiteral("windowControl"));
    m_windowControl->setWordWrap(true);
    m_windowControl->setFont(scaledFont(this, 0.93, false));
    // Lined up with the steps' text, beside the marks' column.
    m_windowControl->setContentsMargins(QFontMetrics(scaledFont(this, 1.35, false)).height() + 12, 0, 0, 0);
    column->addWidget(m_windowControl);
    column->addWidget(m_network);
    column->addWidget(m_login);
    connect(m_keys->button(), &QPushButton::clicked, this, &OnboardingView::grantKeys);
    connect(m_network->button(), &QPushButton::clicked, this, &OnboardingView::searchNetwork);
    connect(m_login->button(), &QPushButton::clicked, this, &OnboardingView::enableLaunchAtLogin);

    // The warning about other utilities that may take the keys.
    m_conflict = new QWidget(this);
    auto* warning = new QHBoxLayout(m_conflict);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(6);
    m_conflictIcon = new QLabel(m_conflict);
    m_conflictText = new QLabel(m_conflict);
    m_conflictText->setWordWrap(true);
    m_conflictText->setTextFormat(Qt::PlainText);
    m_conflictText->setFont(scaledFont(this, 0.93, false));
    warning->addWidget(m_conflictIcon, 0, Qt::AlignTop);
    warning->addWidget(m_conflictText, 1);
    column->addWidget(m_conflict);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    m_done = new QPushButton(L10n::text(QStringLiteral("Done")), this);
    // Return in the dialog presses Done unless another push button that is an auto-default has the
    // focus.
    m_done->setDefault(true);
    m_done->setAutoDefault(true);
    glassButton(m_done, true);
    bottom->addWidget(m_done);
    column->addLayout(bottom);
    connect(m_done, &QPushButton::clicked, this, [this] {
        // The callback from Onboarding drops the window this view sits in. It does so with
        // deleteLater(), so the view and this stored function still exist when the call returns.
        if (m_doneAction)
            m_doneAction();
    });

    // The keys can be taken or lost at any moment, so the row follows the signals as well as the
    // timer.
    if (m_services.keys) {
        connect(m_services.keys, &MediaKeyController::runningChanged, this, &OnboardingView::updateKeys);
        connect(m_services.keys, &MediaKeyController::problemChanged, this, &OnboardingView::updateKeys);
    }
    // The login state is read here and again after a click on Enable; recheck() does not look at
    // it.
    m_login->setDone(m_services.loginItem && m_services.loginItem->enabled());
    // The update methods write to the rows without checking them for null, so they may run only
    // once all the rows have been made.
    updateKeys();
    updateWindowControl();
    updateNetwork();
    updateConflicts();
}

// A search still waiting holds its own reference to this flag and reads it before touching the
// view.
OnboardingView::~OnboardingView() { *m_alive = false; }

// Gives one name per running app, not per process. With a lunar process of pid 10 and a second one
// of pid 11 whose parent is 10, the second is skipped and "Lunar" appears once; two that were
// started separately give it twice. Only the direct parent is looked at.
QStringList OnboardingView::conflictingApps(const QList<RunningProcess>& running)
{
    // Indexed in a pass of its own because a child may come before its parent in the list. The
    // pointers refer to the caller's list, which must stay unchanged until the end.
    QHash<qint64, const RunningProcess*> byPid;
    for (const RunningProcess& p : running)
        byPid.insert(p.pid, &p);
    QStringList names;
    for (const RunningProcess& p : running) {
        const KnownUtility* u = utilityOf(p);
        if (!u)
            continue;
        // A program started by itself is a helper process of one running app.
        const RunningProcess* parent = byPid.value(p.parentPid);
        // A parent that is not in the list comes back as null, and the process counts as an app.
        // The check against &p keeps a process listed as its own parent from being skipped.
        if (parent && parent != &p && utilityOf(*parent) == u)
            continue;
        names.append(QString::fromLatin1(u->shown));
    }
    return names;
}

void OnboardingView::recheck()
{
    // A key another program let go of is taken within a second; a session without global
    // keys stays so.
    if (m_services.keys && m_services.keys->problem() != MediaKeyController::Problem::Unsupported)
        m_services.keys->start(false);
    updateKeys();
    updateWindowControl();
    updateConflicts();
}

void OnboardingView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A further show event without a hide in between keeps the timer that is already running.
    // Without a clock there are no rechecks, and the key row then follows the controller's signals
    // alone.
    if (!m_timer && m_services.clock)
        m_timer = m_services.clock->repeating(recheckMs, [this] { recheck(); });
}

void OnboardingView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Nothing to show while hidden; a window shown again checks at once.
    m_timer.reset();
}

void OnboardingView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_conflictShown) {
        // updateConflicts() returns early while the names are the same, so the flag is cleared
        // first to have the icon and text drawn in the new palette's colours. The steps handle
        // their own palette changes.
        m_conflictShown = false;
        updateConflicts();
    }
}

void OnboardingView::grantKeys()
{
    // The desktop has no permission list to open: taking the keys is the whole request, and
    // the step says what stands in the way when it fails.
    if (m_services.keys)
        m_services.keys->start(true);
    // Called directly so that the row shows the outcome without depending on a signal from
    // start().
    updateKeys();
}

void OnboardingView::updateKeys()
{
    const bool running = m_services.keys && m_services.keys->isRunning();
    m_keys->setDone(running);
    QString text = L10n::text(QStringLiteral("Lets the brightness and volume keys control your monitors."));
    // A problem is shown only while the keys are not held, on a line of its own below the
    // explanation. Without a controller the row stays open, with no problem text and no button.
    const QString problem = m_services.keys && !running ? m_services.keys->problemText() : QString();
    if (!problem.isEmpty())
        text += QLatin1Char('\n') + problem;
    m_keys->setText(text);
    // Trying again cannot help where the session has no global keys, nor while they are
    // switched off in the settings.
    const bool canTry = m_services.keys && m_services.keys->enabled()
        && m_services.keys->problem() != MediaKeyController::Problem::Unsupported;
    m_keys->setOffered(canTry);
}

void OnboardingView::updateWindowControl()
{
    // A missing permissions service counts as not allowed, so the text then says that other
    // windows cannot be moved.
    const bool works = m_services.permissions && m_services.permissions->accessibility();
    m_windowControl->setText(works ? L10n::text(QStringLiteral("Window tools can move other windows."))
                                   : L10n::text(QStringLiteral("Window tools cannot move other windows on this desktop.")));
    Glass::setTextColor(m_windowControl, works ? Glass::secondaryText(this) : Glass::orange());
}

void OnboardingView::searchNetwork()
{
    // One search at a time: the flag and the disabled button stay set until the coroutine has
    // finished.
    if (m_searching || !m_services.discovery)
        return;
    m_searching = true;
    m_network->button()->setEnabled(false);
    // The lambda captures nothing on purpose: captures live in the lambda object, which is gone
    // once searchNetwork() returns, while parameters are copied into the coroutine's own frame.
    // The shared pointers there keep the flag and the discovery service alive until the search
    // ends.
    auto search = [](OnboardingView* self, std::shared_ptr<bool> alive,
                     std::shared_ptr<NetworkDiscoveryService> discovery) -> QCoro::Task<> {
        int found = 0;
        try {
            // When the search throws, found stays 0 and the code below still runs, so the button
            // comes back and the row reports no monitors.
            found = int((co_await discovery->discover(3.0)).size());
        } catch (const std::exception& e) {
            qCDebug(lcSsdp) << "the set-up's network search failed:" << e.what();
        }
        // The view may have been destroyed during the wait, and self is a plain pointer, so
        // nothing of it may be touched before this check.
        if (!*alive)
            co_return;
        self->m_searching = false;
        self->m_network->button()->setEnabled(true);
        self->m_networkFound = found;
        self->m_networkChecked = true;
        self->updateNetwork();
    };
    spawn(search(this, m_alive, m_services.discovery), lcSsdp);
}

// Before the first search the row explains what it is for. After one that found 0 it reports the
// number and keeps its button; after one that found 2 it is marked done, which hides the button.
void OnboardingView::updateNetwork()
{
    // A search that found nothing has not reached a monitor: the step stays open to search again.
    m_network->setDone(m_networkChecked && m_networkFound > 0);
    m_network->setText(m_networkChecked
                           ? L10n::format(L10n::text(QStringLiteral("Found %@ smart monitor(s) on the network.")),
                                          {QString::number(m_networkFound)})
                           : L10n::text(QStringLiteral("Needed to control LG webOS and Samsung smart monitors over Wi-Fi.")));
}

void OnboardingView::enableLaunchAtLogin()
{
    if (!m_services.loginItem)
        return;
    // A failure leaves the step open; the desktop's state is what counts.
    m_services.loginItem->setEnabled(true);
    m_login->setDone(m_services.loginItem->enabled());
}

void OnboardingView::updateConflicts()
{
    const QStringList names =
        m_services.processes ? conflictingApps(m_services.processes->running()) : QStringList();
    // Checked every second: the row is drawn again only when what it says changes.
    if (m_conflictShown && names == m_conflictNames)
        return;
    m_conflictShown = true;
    m_conflictNames = names;
    // Hiding the container takes the icon and the text out of the layout together; the old text
    // may stay in the hidden label, as it is replaced before the row is shown again.
    m_conflict->setVisible(!names.isEmpty());
    if (names.isEmpty())
        return;
    const QColor orange = Glass::readable(Glass::orange(), Glass::backgroundBehind(this));
    // The icon is as tall as one line of the warning, so it lines up with the first line when the
    // text wraps.
    const int size = QFontMetrics(m_conflictText->font()).height();
    m_conflictIcon->setPixmap(Symbols::pixmap(QString::fromLatin1(kovSymbol("exclamationmark.triangle")), size,
                                              orange, devicePixelRatioF()));
    m_conflictText->setText(L10n::format(
        L10n::text(QStringLiteral(
            "%@ is also running and may grab the brightness/volume keys. Turn off its key handling or quit it.")),
        {names.join(QStringLiteral(", "))}));
    Glass::setTextColor(m_conflictText, Glass::orange());
}

} // namespace kov
