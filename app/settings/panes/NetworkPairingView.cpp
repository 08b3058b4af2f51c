/*
 * Lets the user tie one monitor to a networked screen and pair with it, by drawing the
 * controller's and the display manager's state and passing clicks back to them. The part in
 * `m_stack` is thrown away and built anew by `rebuild()` whenever settings, found devices, the
 * search state or the pairing state change, while the typed address row and the progress line are
 * built once in the constructor. Every way to pair ends in `startPairing()`, and all but the
 * assigned card's own button go through `assignAndPair()` first. Slow work runs in static
 * coroutines that hold a `QPointer`, so it may outlast the view.
 */
#include "app/settings/panes/NetworkPairingView.h"

#include "app/core/Async.h"
#include "app/core/HostName.h"
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/settings/panes/PaneParts.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kov {

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

// Everything shown here that came from the network or the user is plain text.
QLabel* plain(const QString& text)
{
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The colour is worked out from `on` and not from the label, because a label fresh from `plain()`
// has no parent yet.
QLabel* secondary(QLabel* label, QWidget* on)
{
    Glass::setTextColor(label, Glass::secondaryText(on));
    return label;
}

QLabel* caption(QLabel* label, QWidget* on)
{
    label->setFont(PaneParts::captionFont(label->font()));
    return secondary(label, on);
}

// The label is on no screen yet when its pixmap is made, so the application's pixel ratio is used,
// which is the highest of the connected screens.
QLabel* symbol(const char* name, const QColor& color)
{
    auto* label = new QLabel;
    label->setPixmap(Symbols::pixmap(QLatin1String(name), 20, color, qApp->devicePixelRatio()));
    return label;
}

QPushButton* button(const QString& text, const char* name, bool prominent)
{
    auto* b = new QPushButton(text);
    b->setObjectName(QLatin1String(name));
    glassButton(b, prominent);
    return b;
}

// Name "TV", model "A1" and host "den" give "TV A1 · den".
QString deviceLine(const NetworkDevice& d) { return d.name + QLatin1Char(' ') + d.model + dot + d.host; }

} // namespace

// `m_stack` gets its own layout at the top so that `rebuild()` can swap the content there without
// moving the rows below it. The rest of the constructor builds those fixed rows, then connects the
// signals, and draws last, when each member that `rebuild()` and `showStatus()` touch exists.
NetworkPairingView::NetworkPairingView(MonitorControllerPtr controller, DisplayManager& manager, QWidget* parent)
    : QWidget(parent)
    , m_controller(std::move(controller))
    , m_manager(manager)
{
    setObjectName(QStringLiteral("networkPairing"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(8);
    m_stack = new QVBoxLayout;
    m_stack->setContentsMargins(0, 0, 0, 0);
    root->addLayout(m_stack);

    // A screen the search does not find (another subnet, no SSDP): entered by its address.
    auto* typed = new QWidget;
    auto* line = new QHBoxLayout(typed);
    line->setContentsMargins(0, 0, 0, 0);
    m_typedKind = new QComboBox;
    m_typedKind->setObjectName(QStringLiteral("typedKind"));
    m_typedKind->addItem(QStringLiteral("LG webOS"), ControlKinds::rawValue(ControlKind::Webos));
    m_typedKind->addItem(QStringLiteral("Samsung"), ControlKinds::rawValue(ControlKind::Samsung));
    m_typedHost = new QLineEdit;
    m_typedHost->setObjectName(QStringLiteral("typedHost"));
    m_typedHost->setPlaceholderText(L10n::text(QStringLiteral("IP address or host name")));
    m_typedHost->setMaximumWidth(260);
    auto* add = button(L10n::text(QStringLiteral("Assign")), "assignTyped", false);
    m_typedKind->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    line->addWidget(m_typedKind);
    m_typedHost->setMinimumWidth(200);
    line->addWidget(m_typedHost);
    line->addWidget(add);
    line->addStretch(1);
    root->addWidget(typed);
    m_typedRefused = caption(plain(L10n::text(QStringLiteral("Not an IP address or host name."))), this);
    m_typedRefused->setObjectName(QStringLiteral("typedRefused"));
    // Replaces the secondary colour that `caption()` has just set.
    Glass::setTextColor(m_typedRefused, Glass::orange());
    m_typedRefused->hide();
    root->addWidget(m_typedRefused);
    connect(add, &QPushButton::clicked, this, &NetworkPairingView::addTyped);
    connect(m_typedHost, &QLineEdit::returnPressed, this, &NetworkPairingView::addTyped);
    // `textEdited` comes from the user's typing only, so the refusal goes at the first correction,
    // and the `clear()` in `addTyped()` does not trigger this.
    connect(m_typedHost, &QLineEdit::textEdited, m_typedRefused, &QWidget::hide);

    // How a pairing goes: the controller's status line, in the user's language.
    m_progress = new QWidget;
    auto* progress = new QHBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    auto* busy = new QProgressBar;
    busy->setObjectName(QStringLiteral("pairingBusy"));
    // Equal limits turn the bar into a moving indicator without a percentage, as the length of a
    // pairing is not known.
    busy->setRange(0, 0);
    busy->setFixedSize(36, 6);
    busy->setTextVisible(false);
    progress->addWidget(busy);
    m_status = caption(plain(QString()), this);
    m_status->setObjectName(QStringLiteral("pairingStatus"));
    m_status->setWordWrap(true);
    progress->addWidget(m_status, 1);
    root->addWidget(m_progress);

    MonitorController* c = m_controller.get();
    // `rebuild()` draws with the last known `m_paired`. Should the reading started just before it
    // bring another answer, `readPaired()` draws once more.
    connect(c, &MonitorController::settingsChanged, this, [this] {
        readPairing();
        rebuild();
    });
    // Pairing always ends by setting the status: then the stored credentials are read again.
    connect(c, &MonitorController::statusChanged, this, [this] {
        readPairing();
        showStatus();
    });
    connect(&m_manager, &DisplayManager::networkDevicesChanged, this, &NetworkPairingView::rebuild);
    connect(&m_manager, &DisplayManager::discoveringChanged, this, &NetworkPairingView::rebuild);
    connect(&m_manager, &DisplayManager::controllersChanged, this, &NetworkPairingView::rebuild);
    // The first drawing shows "not paired" for an assigned screen, since `m_paired` starts as
    // false. The reading started last corrects it.
    rebuild();
    showStatus();
    readPairing();
}

// Each reading takes the next number, and `readPaired()` compares it with the newest one when its
// answer arrives. With readings 4 and 5 under way, the answer to 4 is dropped whether it comes
// before or after that of 5.
void NetworkPairingView::readPairing()
{
    spawn(readPaired(m_controller, this, ++m_pairedAsked), lcSettings);
}

// Static, with its arguments taken by value, so nothing in the coroutine depends on `this` after
// the wait. The view may be destroyed meanwhile, which turns `view` null, and the controller
// pointer is the coroutine's own copy.
QCoro::Task<> NetworkPairingView::readPaired(MonitorControllerPtr controller, QPointer<NetworkPairingView> view,
                                             quint64 asked)
{
    const bool paired = co_await controller->isNetworkPaired();
    // Only the newest reading counts: an older one may have seen another host.
    if (!view || view->m_pairedAsked != asked)
        co_return;
    // The cards are replaced only when the answer differs from the one shown. An unchanged answer
    // still emits `redrawn()`, so whoever waits for a reading hears of its end in both cases.
    const bool changed = view->m_paired != paired;
    view->m_paired = paired;
    if (changed)
        view->rebuild();
    else
        emit view->redrawn();
}

// The line has two parts with different lifetimes: the moving bar shows only while a pairing
// started here runs, but the text stays afterwards as long as the controller has a status. With no
// pairing and an empty status the whole line is hidden.
void NetworkPairingView::showStatus()
{
    const QString status = m_controller->status();
    m_status->setText(status);
    // The bar is found by type and has no member of its own, so `m_progress` must keep exactly one
    // `QProgressBar` for this to hit the right one.
    m_progress->findChild<QProgressBar*>()->setVisible(m_pairings > 0);
    m_progress->setVisible(m_pairings > 0 || !status.isEmpty());
}

// A count and not a flag, because a second pairing can be started before the first has ended: 2
// falls to 1 when one ends, and the bar stays until 0. It is raised before the coroutine starts,
// so the bar is already visible if `pair()` takes its time.
void NetworkPairingView::startPairing()
{
    ++m_pairings;
    showStatus();
    spawn(pairAndReport(m_controller, this), lcSettings);
}

// Runs one pairing and takes it off the count that `startPairing()` raised. When the view is gone
// by then, its count is gone too and there is nothing left to update.
QCoro::Task<> NetworkPairingView::pairAndReport(MonitorControllerPtr controller, QPointer<NetworkPairingView> view)
{
    co_await controller->pair();
    if (!view)
        co_return;
    --view->m_pairings;
    // A status set by `pair()` before it returns is shown while this pairing still counts as
    // running. The bar can therefore only be hidden by this second call, after the count has gone
    // down.
    view->showStatus();
    view->readPairing();
}

// Returns no result: the devices and the end of the search reach the view through the manager's
// `networkDevicesChanged` and `discoveringChanged`, which lead to `rebuild()`. It needs nothing of
// the view, so a search goes on when the pane is closed.
QCoro::Task<> NetworkPairingView::search(QPointer<DisplayManager> manager)
{
    if (!manager)
        co_return;
    QCoro::Task<> searching = manager->discoverNetwork();
    co_await searching;
}

// `pair()` takes no device, so the assignment has to come first. `device` may refer to the copy
// inside the clicked button's connection. That copy survives a redraw set off by the assignment,
// because `rebuild()` only schedules the old buttons for deletion.
void NetworkPairingView::assignAndPair(const NetworkDevice& device)
{
    m_controller->assignNetwork(device);
    startPairing();
}

// Reached from the button and from Return alike. Spaces around the text are dropped before the
// check, so " den " is taken as "den". A refused text stays in the field to be corrected, and an
// accepted one is cleared.
void NetworkPairingView::addTyped()
{
    const QString host = m_typedHost->text().trimmed();
    // The same rule as the command line: an address or a name, nothing a socket could
    // read as more (a port, a path, a scheme).
    if (!isValidHost(host)) {
        m_typedRefused->show();
        return;
    }
    m_typedRefused->hide();
    NetworkDevice device;
    device.host = host;
    // The combo box carries the raw value of the kind as item data, not its label. A value that
    // cannot be turned back into a kind counts as webOS.
    device.kind = ControlKinds::fromRawValue(m_typedKind->currentData().toString()).value_or(ControlKind::Webos);
    // Nothing has been asked of the screen itself, so the kind serves as its name and the model
    // stays unset.
    device.name = device.kind == ControlKind::Samsung ? QStringLiteral("Samsung") : QStringLiteral("LG webOS");
    m_typedHost->clear();
    assignAndPair(device);
}

// Built by `rebuild()` only when a host is assigned, so the fallback to an empty host below is not
// reached from there. Icon, state text, first button and tint all depend on `m_paired`, which is
// why a changed reading needs a new card.
QWidget* NetworkPairingView::assignedCard()
{
    const MonitorSettings& s = m_controller->settings();
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    line->addWidget(m_paired ? symbol(kovSymbol("checkmark.seal.fill"), Glass::green())
                             : symbol(kovSymbol("exclamationmark.triangle.fill"), Glass::orange()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    const QString kind = s.networkKind == ControlKind::Samsung ? QStringLiteral("Samsung") : QStringLiteral("LG webOS");
    auto* name = plain(kind + dot + s.networkHost.value_or(QString()));
    name->setObjectName(QStringLiteral("assignedName"));
    texts->addWidget(name);
    auto* state = caption(plain(L10n::text(m_paired ? QStringLiteral("Paired") : QStringLiteral("Not paired yet"))), this);
    state->setObjectName(QStringLiteral("assignedState"));
    texts->addWidget(state);
    line->addLayout(texts, 1);
    // Pairing is the prominent action only while it is still needed. The two forms have different
    // object names but the same handler, which pairs with the host already assigned.
    auto* pair = m_paired ? button(L10n::text(QStringLiteral("Pair again")), "pairAgain", false)
                          : button(L10n::text(QStringLiteral("Pair")), "pair", true);
    auto* remove = button(L10n::text(QStringLiteral("Remove")), "removeNetwork", false);
    line->addWidget(pair);
    line->addWidget(remove);
    connect(pair, &QPushButton::clicked, this, &NetworkPairingView::startPairing);
    // The stored credentials of that host stay: assigning it again needs no new prompt.
    connect(remove, &QPushButton::clicked, this, [this] { m_controller->assignNetwork(std::nullopt); });
    auto* card = glassTint(row, m_paired ? Glass::green() : Glass::orange(), 12, 8);
    card->setObjectName(QStringLiteral("assignedCard"));
    return card;
}

QWidget* NetworkPairingView::suggestionCard(const NetworkDevice& device)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(symbol(kovSymbol("wifi"), Glass::accent()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* found = plain(L10n::text(QStringLiteral("This monitor was found on the network")));
    QFont bold = found->font();
    bold.setBold(true);
    found->setFont(bold);
    texts->addWidget(found);
    auto* which = caption(plain(deviceLine(device)), this);
    which->setObjectName(QStringLiteral("suggestedName"));
    texts->addWidget(which);
    line->addLayout(texts, 1);
    auto* pair = button(L10n::text(QStringLiteral("Pair")), "pairSuggested", true);
    line->addWidget(pair);
    // The device is captured by value: the reference points to a local variable of `rebuild()`,
    // which is gone long before the click.
    connect(pair, &QPushButton::clicked, this, [this, device] { assignAndPair(device); });
    auto* card = glassTint(row, Glass::accent(), 12, 8);
    card->setObjectName(QStringLiteral("suggestionCard"));
    return card;
}

QWidget* NetworkPairingView::deviceRow(const NetworkDevice& device)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("device.") + device.id());
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = plain(deviceLine(device));
    name->setObjectName(QStringLiteral("deviceName"));
    line->addWidget(name, 1);
    // A device that already belongs to a monitor shows an arrow and that monitor's name in place
    // of the button, so it cannot be assigned from this row.
    if (const MonitorControllerPtr owner = m_manager.owner(device)) {
        auto* owned = caption(plain(QStringLiteral("\u2192 ") + owner->displayName()), this);
        owned->setObjectName(QStringLiteral("deviceOwner"));
        line->addWidget(owned);
    } else {
        auto* assign = button(L10n::text(QStringLiteral("Assign")), "assign", false);
        line->addWidget(assign);
        connect(assign, &QPushButton::clicked, this, [this, device] { assignAndPair(device); });
    }
    return row;
}

// Draws everything above the typed row from the current state, without comparing it with what was
// there. It can run several times for one user action, so it must not start network work itself.
void NetworkPairingView::rebuild()
{
    // `m_content` is a `QPointer`: it is null on the first call and would turn null if the widget
    // were deleted elsewhere.
    if (m_content) {
        // The button that led here may still be emitting: the old content goes later.
        m_stack->removeWidget(m_content);
        // Out of the layout, the old content is still a child of this view, and without hiding it
        // would be painted under or over the new one until it is deleted.
        m_content->hide();
        m_content->deleteLater();
    }
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    const MonitorSettings& s = m_controller->settings();
    const std::optional<NetworkDevice> suggested = m_manager.suggestedDevice(*m_controller);
    // An assigned screen goes before a suggestion, so one card at most stands at the top.
    if (s.networkHost) {
        column->addWidget(assignedCard());
    } else if (suggested) {
        column->addWidget(suggestionCard(*suggested));
    } else {
        // In the secondary colour, at the normal size.
        auto* none = secondary(plain(L10n::text(QStringLiteral("not set"))), this);
        none->setObjectName(QStringLiteral("notSet"));
        column->addWidget(none);
    }

    QList<NetworkDevice> others;
    for (const NetworkDevice& d : m_manager.networkDevices()) {
        // The assigned screen is matched by its host alone, the suggested one as a whole device.
        // With A, B and C found and A assigned, the list below shows B and C.
        if ((s.networkHost && d.host == *s.networkHost) || (suggested && d == *suggested))
            continue;
        others.append(d);
    }
    if (!others.isEmpty()) {
        auto* found = caption(plain(L10n::text(QStringLiteral("Found on the network"))), this);
        found->setObjectName(QStringLiteral("foundCaption"));
        column->addWidget(found);
        for (const NetworkDevice& d : others)
            column->addWidget(deviceRow(d));
    }

    // The button is drawn disabled during a search, so a second click cannot start another one.
    // `discoveringChanged` brings the redraw that enables it again.
    const bool searching = m_manager.discovering();
    auto* searchButton = button(L10n::text(searching ? QStringLiteral("Searching…") : QStringLiteral("Search network")),
                                "searchNetwork", false);
    searchButton->setEnabled(!searching);
    auto* searchRow = new QHBoxLayout;
    searchRow->addWidget(searchButton);
    searchRow->addStretch(1);
    column->addLayout(searchRow);
    connect(searchButton, &QPushButton::clicked, this,
            [this] { spawn(search(QPointer<DisplayManager>(&m_manager)), lcSsdp); });

    m_stack->addWidget(content);
    // A layout shows a child added to a visible parent only on a later turn of the event loop.
    // Showing it here makes the new content visible before `redrawn()` goes out.
    content->show();
    m_content = content;
    emit redrawn();
}

} // namespace kov
