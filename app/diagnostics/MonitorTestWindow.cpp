/*
 * Shows the model's state and passes the user's clicks back to it. The view rebuilds its whole
 * page, one kind per phase, when the model signals a change, and its buttons start the test,
 * answer its questions and save the choice. The window functions keep one view per controller key
 * in a shared table. Closing a view cancels its model, whose run can outlive the view until the
 * probed value has been put back. closeAll() closes the views and waits, within a time limit, for
 * those restores.
 */
#include "app/diagnostics/MonitorTestWindow.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"
#include "app/ui/ElidedLabel.h"
#include "app/ui/Glass.h"
#include "app/ui/Symbols.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace kov {

namespace {

// Expects a font sized in points, as pointSizeF() gives -1 for one sized in pixels. Without the
// flag a bold font is made regular again.
QFont scaled(QFont f, qreal factor, bool bold = false)
{
    f.setPointSizeF(f.pointSizeF() * factor);
    f.setBold(bold);
    return f;
}

QLabel* plainLabel(const QString& text, bool wrap = false)
{
    auto* label = new QLabel(text);
    // Names come from monitors and the network: never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    return label;
}

QLabel* symbolLabel(const char* name, int size, const QColor& color)
{
    auto* label = new QLabel;
    label->setPixmap(Symbols::pixmap(QLatin1String(name), size, color, qApp->devicePixelRatio()));
    // At least 18 wide, the width of the busy bar in the method list: the icons of size 16 and the
    // bar take the same room, so the titles stay aligned when a row changes.
    label->setFixedWidth(std::max(size, 18));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QProgressBar* busyBar(int width)
{
    auto* busy = new QProgressBar;
    busy->setObjectName(QStringLiteral("testBusy"));
    busy->setRange(0, 0); // indeterminate: the step waits on the monitor or the network
    busy->setFixedSize(width, 6);
    busy->setTextVisible(false);
    return busy;
}

QPushButton* button(const QString& key, const char* objectName, bool prominent)
{
    auto* b = new QPushButton(L10n::text(key));
    b->setObjectName(QLatin1String(objectName));
    glassButton(b, prominent);
    return b;
}

// The prominent look in another colour than the accent (the "yes" of a question).
void tintProminent(QPushButton* b, const QColor& hue)
{
    const QColor fill = Glass::readable(hue, Qt::white);
    b->setStyleSheet(QStringLiteral("QAbstractButton { background: %1; color: white; border: 1px solid %2;"
                                    " border-radius: 6px; padding: 3px 10px; font-weight: 600; }"
                                    "QAbstractButton:hover { background: %2; }")
                         .arg(fill.name(), fill.darker(115).name()));
}

// Three states: a dash for a control not asked about, a tick for Yes, a cross for No.
QString mark(const std::optional<bool>& answer)
{
    if (!answer)
        return QStringLiteral("\u2013");
    return *answer ? QStringLiteral("\u2713") : QStringLiteral("\u2717");
}

// Both parameters are taken by value, so the coroutine's frame keeps the search function and the
// model alive while the search is awaited, even if the view is closed meanwhile. An empty function
// goes straight to the rebuild, whose methodsChanged refreshes the page.
QCoro::Task<> searchThenRebuild(std::function<QCoro::Task<>()> search, MonitorTestModelPtr model)
{
    if (search) {
        QCoro::Task<> searching = search();
        co_await searching;
    }
    model->buildMethods();
}

} // namespace

// ---- MonitorTestView -------------------------------------------------------------------

MonitorTestView::MonitorTestView(MonitorTestModelPtr model, std::function<QCoro::Task<>()> searchNetwork,
                                 QWidget* parent)
    : QWidget(parent)
    , m_model(std::move(model))
    , m_searchNetwork(std::move(searchNetwork))
{
    setObjectName(QStringLiteral("monitorTestView"));
    setFixedWidth(width);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    root->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(symbolLabel(kovSymbol("dot.radiowaves.left.and.right"), 28, Glass::accent()));
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* title = plainLabel(L10n::text(QStringLiteral("Monitor test")));
    title->setObjectName(QStringLiteral("testTitle"));
    title->setFont(scaled(font(), 1.45, true));
    // A long name is cut to one line rather than widening the window.
    m_name = new ElidedLabel;
    m_name->setText(m_model->controller()->displayName());
    m_name->setObjectName(QStringLiteral("testMonitorName"));
    names->addWidget(title);
    names->addWidget(m_name);
    header->addLayout(names, 1);
    root->addLayout(header);

    m_body = new QVBoxLayout;
    m_body->setSpacing(14);
    root->addLayout(m_body);
    root->addStretch(1);

    MonitorTestModel* m = m_model.get();
    // These seven have the same signature, which is what lets one loop connect them. runEnded and
    // restored are left out, as the page shows nothing that depends on them.
    for (auto signal : {&MonitorTestModel::methodsChanged, &MonitorTestModel::resultsChanged,
                        &MonitorTestModel::phaseChanged, &MonitorTestModel::currentIDChanged,
                        &MonitorTestModel::questionChanged, &MonitorTestModel::infoChanged,
                        &MonitorTestModel::chosenIDChanged})
        connect(m, signal, this, &MonitorTestView::rebuild);
    connect(m_model->controller().get(), &MonitorController::settingsChanged, this,
            [this] { m_name->setText(m_model->controller()->displayName()); });
    rebuild();
}

// An error takes the place of the marks. Samsung has no brightness part because run() does not
// probe it there. While an LG device waits for its volume answer, the line already has a mark for
// brightness and a dash for volume.
QString MonitorTestView::resultLine(const MonitorTestModel::Method& method, const MonitorTestModel::Result& result)
{
    if (result.error)
        return *result.error;
    QStringList parts;
    if (method.kind != ControlKind::Samsung)
        parts << L10n::text(QStringLiteral("Brightness")) + QLatin1Char(' ') + mark(result.brightness);
    parts << L10n::text(QStringLiteral("Volume")) + QLatin1Char(' ') + mark(result.volume);
    return parts.join(QStringLiteral("   "));
}

QWidget* MonitorTestView::busyRow(const QString& text)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("testProgress"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(busyBar(36));
    auto* info = plainLabel(text, true);
    info->setObjectName(QStringLiteral("testInfo"));
    info->setFont(scaled(font(), 0.95));
    line->addWidget(info, 1);
    return row;
}

QWidget* MonitorTestView::methodList()
{
    auto* list = new QWidget;
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (const MonitorTestModel::Method& method : m_model->methods()) {
        auto* row = new QWidget;
        row->setObjectName(QStringLiteral("method.") + method.id);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(8);
        const auto result = m_model->results().constFind(method.id);
        const bool hasResult = result != m_model->results().constEnd();
        QWidget* icon = nullptr;
        // The running method comes first in this chain: it may already have a brightness result,
        // yet it must still show as busy. An empty currentID equals no method id.
        if (m_model->currentID() == method.id) {
            icon = busyBar(18);
        } else if (hasResult && result->works()) {
            icon = symbolLabel(kovSymbol("checkmark.circle.fill"), 16, Glass::green());
            icon->setObjectName(QStringLiteral("methodWorks"));
        } else if (hasResult) {
            icon = symbolLabel(kovSymbol("xmark.circle.fill"), 16, QColor(0xFF, 0x3B, 0x30));
            icon->setObjectName(QStringLiteral("methodFailed"));
        } else {
            icon = symbolLabel(kovSymbol("circle"), 16, Glass::secondaryText(this));
            icon->setObjectName(QStringLiteral("methodUntried"));
        }
        line->addWidget(icon, 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto* title = plainLabel(method.title, true);
        title->setObjectName(QStringLiteral("methodTitle"));
        title->setFont(scaled(font(), 0.95));
        texts->addWidget(title);
        if (hasResult) {
            auto* detail = plainLabel(resultLine(method, *result), true);
            detail->setObjectName(QStringLiteral("methodResult"));
            detail->setFont(scaled(font(), 0.85));
            // Read by applyColors(), which picks the colour again when the palette changes.
            detail->setProperty("secondary", true);
            texts->addWidget(detail);
        }
        line->addLayout(texts, 1);
        rows->addWidget(row);
    }
    auto* frame = glassCard(list, 8, 10);
    frame->setObjectName(QStringLiteral("methodList"));
    frame->setMinimumHeight(24);
    return frame;
}

// Throws the old page away and builds the one for the current phase, so no widget has to follow
// the model by itself. Anything kept only in a widget is lost on the next signal, which is why the
// chosen method lives in the model.
void MonitorTestView::rebuild()
{
    if (m_content) {
        // The button that asked for this may still be emitting: it goes on the next turn.
        m_body->removeWidget(m_content);
        // Hidden now because deletion waits for the event loop, and the old page would otherwise
        // stay on screen together with the new one.
        m_content->hide();
        m_content->deleteLater();
    }
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("testContent"));
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(14);
    MonitorTestModel& model = *m_model;

    switch (model.phase()) {
    case MonitorTestModel::Phase::Intro: {
        stack->addWidget(plainLabel(
            L10n::text(QStringLiteral("Kovantri will try every way to reach this monitor. Each time it changes the "
                                      "brightness and the volume, and you tell it whether the monitor really changed. "
                                      "The working method is saved.")),
            true));
        stack->addWidget(methodList());
        auto* buttons = new QHBoxLayout;
        auto* search = button(QStringLiteral("Search network"), "searchNetwork", false);
        auto* start = button(QStringLiteral("Start test"), "startTest", true);
        // With no methods a run would end at once with nothing tried; a search can still fill the
        // list, and the rebuild then enables the button.
        start->setEnabled(!model.methods().isEmpty());
        buttons->addWidget(search);
        buttons->addStretch(1);
        buttons->addWidget(start);
        stack->addLayout(buttons);
        connect(search, &QPushButton::clicked, this,
                [this] { spawn(searchThenRebuild(m_searchNetwork, m_model), lcSsdp); });
        connect(start, &QPushButton::clicked, this, [this] { m_model->start(); });
        if (model.methods().isEmpty()) {
            auto* hint = plainLabel(L10n::text(QStringLiteral("Nothing to test yet: enable DDC/CI on the monitor, or "
                                                              "connect it to the same network.")),
                                    true);
            hint->setObjectName(QStringLiteral("nothingToTest"));
            hint->setFont(scaled(font(), 0.85));
            hint->setProperty("hue", Glass::orange());
            stack->addWidget(hint);
        }
        break;
    }
    case MonitorTestModel::Phase::Running: {
        stack->addWidget(methodList());
        if (model.question()) {
            auto* card = new QWidget;
            auto* column = new QVBoxLayout(card);
            column->setContentsMargins(0, 0, 0, 0);
            column->setSpacing(10);
            auto* question = plainLabel(*model.question(), true);
            question->setObjectName(QStringLiteral("testQuestion"));
            question->setFont(scaled(font(), 1.0, true));
            column->addWidget(question);
            auto* answers = new QHBoxLayout;
            auto* yes = button(QStringLiteral("Yes, it changed"), "answerYes", true);
            tintProminent(yes, Glass::green());
            auto* no = button(QStringLiteral("No"), "answerNo", false);
            answers->addWidget(yes);
            answers->addWidget(no);
            answers->addStretch(1);
            column->addLayout(answers);
            // reply() clears the question and so rebuilds the page inside this click, before the
            // button has finished emitting; deleteLater() above keeps the button alive until then.
            connect(yes, &QPushButton::clicked, this, [this] { m_model->reply(true); });
            connect(no, &QPushButton::clicked, this, [this] { m_model->reply(false); });
            auto* tinted = glassTint(card, Glass::accent(), 8, 10);
            tinted->setObjectName(QStringLiteral("questionCard"));
            stack->addWidget(tinted);
        } else {
            stack->addWidget(busyRow(model.info()));
        }
        break;
    }
    case MonitorTestModel::Phase::Done: {
        stack->addWidget(methodList());
        // run() takes the choice from best(), so an empty one here means that no method worked.
        if (model.chosenID()) {
            auto* pick = new QHBoxLayout;
            pick->addWidget(plainLabel(L10n::text(QStringLiteral("Use"))));
            auto* use = new QComboBox;
            use->setObjectName(QStringLiteral("useMethod"));
            for (const auto& m : model.workingMethods())
                use->addItem(m.title, m.id);
            use->setCurrentIndex(use->findData(*model.chosenID()));
            pick->addWidget(use, 1);
            stack->addLayout(pick);
            // activated comes only from the user's pick, not from setCurrentIndex(). Picking
            // another method rebuilds the page, so this box is replaced by a new one that shows
            // the new choice.
            connect(use, &QComboBox::activated, this, [this, use](int index) {
                m_model->setChosenID(use->itemData(index).toString());
            });
            auto* buttons = new QHBoxLayout;
            auto* again = button(QStringLiteral("Test again"), "testAgain", false);
            auto* save = button(QStringLiteral("Save for this monitor"), "saveMethod", true);
            buttons->addWidget(again);
            buttons->addStretch(1);
            buttons->addWidget(save);
            stack->addLayout(buttons);
            connect(again, &QPushButton::clicked, this, [this] { m_model->start(); });
            connect(save, &QPushButton::clicked, this, [this] { m_model->save(); });
        } else {
            auto* none = plainLabel(
                L10n::text(QStringLiteral(
                    "No method worked. Enable DDC/CI in the monitor's menu, or turn on the monitor's network control "
                    "(LG: Settings → General → Devices → TV On With Mobile), then test again.")),
                true);
            none->setObjectName(QStringLiteral("noMethodWorked"));
            none->setFont(scaled(font(), 0.95));
            none->setProperty("hue", Glass::orange());
            stack->addWidget(none);
            auto* again = button(QStringLiteral("Test again"), "testAgain", false);
            auto* row = new QHBoxLayout;
            row->addWidget(again);
            row->addStretch(1);
            stack->addLayout(row);
            connect(again, &QPushButton::clicked, this, [this] { m_model->start(); });
        }
        break;
    }
    case MonitorTestModel::Phase::Saved: {
        auto* row = new QHBoxLayout;
        row->addWidget(symbolLabel(kovSymbol("checkmark.seal.fill"), 18, Glass::green()));
        auto* saved = plainLabel(L10n::text(QStringLiteral("Saved. This monitor now uses the method that worked.")), true);
        saved->setObjectName(QStringLiteral("savedText"));
        saved->setProperty("hue", Glass::green());
        row->addWidget(saved, 1);
        stack->addLayout(row);
        break;
    }
    }

    m_body->addWidget(content);
    content->show(); // now, not on the layout's next turn: a test or a click may follow at once
    m_content = content;
    // Both calls need the new page in place: applyColors() searches m_content for labels, and
    // fitHeight() measures the layout that holds it.
    applyColors();
    fitHeight();
}

// Colours the labels by the properties set while the page was built: hue is a fixed colour and
// wins, secondary follows the palette, and a label with neither keeps its own. The monitor's name
// stands outside the page, so it is coloured separately.
void MonitorTestView::applyColors()
{
    if (!m_content)
        return;
    Glass::setTextColor(m_name, Glass::secondaryText(this));
    for (QLabel* label : m_content->findChildren<QLabel*>()) {
        const QVariant hue = label->property("hue");
        if (hue.isValid())
            Glass::setTextColor(label, hue.value<QColor>());
        else if (label->property("secondary").toBool())
            Glass::setTextColor(label, Glass::secondaryText(label));
    }
}

void MonitorTestView::fitHeight()
{
    // The width is fixed; the height follows the content of the phase.
    if (QLayout* l = layout()) {
        // Lays out the page just added now, rather than on the next turn, before its size is asked
        // for.
        l->activate();
        // Wrapped labels get taller as the width shrinks, so their height is asked for at the
        // fixed width; a layout without them reports it through its size hint. The minimum below
        // keeps content from being cut off.
        const int h = l->hasHeightForWidth() ? l->totalHeightForWidth(width) : l->totalSizeHint().height();
        setFixedHeight(std::max(h, l->totalMinimumSize().height()));
    }
}

void MonitorTestView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The labels carry colours set one by one, so a switch between light and dark has to set them
    // again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        applyColors();
}

void MonitorTestView::closeEvent(QCloseEvent* event)
{
    // Comes first, while the view still exists: an open question is answered No and its old value
    // is sent. The run holds the model itself, so the restore goes on after the view is deleted.
    m_model->cancel();
    emit closing();
    QWidget::closeEvent(event);
}

// ---- MonitorTestWindow -----------------------------------------------------------------

namespace {

// Shared by the window functions and keyed by the controller's key. The QPointer turns null when a
// window is destroyed, so a stale entry reads as no window.
QHash<QString, QPointer<QWidget>>& table()
{
    static QHash<QString, QPointer<QWidget>> windows;
    return windows;
}

QCoro::Task<> discoverIfAlive(QPointer<DisplayManager> manager)
{
    if (!manager)
        co_return;
    QCoro::Task<> search = manager->discoverNetwork();
    co_await search;
}

void bringToFront(QWidget* window)
{
    // Clears only the minimised bit, so a window that is maximised as well keeps that state;
    // raise() alone would not bring a minimised window back.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

QString MonitorTestWindow::title(const MonitorController& controller)
{
    return L10n::text(QStringLiteral("Monitor test")) + QStringLiteral(" \u2013 ") + controller.displayName();
}

void MonitorTestWindow::show(MonitorController& controller)
{
    show(controller.shared_from_this(), DisplayManager::shared());
}

QWidget* MonitorTestWindow::show(const MonitorControllerPtr& controller, DisplayManager& manager,
                                 std::shared_ptr<BackendFactory> factory)
{
    const QString key = controller->key();
    // One window per monitor: an open one comes to the front, and the factory passed in goes
    // unused. A missing key and a destroyed window both give null here and lead on to a new
    // window.
    if (QWidget* open = table().value(key)) {
        bringToFront(open);
        return open;
    }
    // Has to be a shared_ptr, since start() calls shared_from_this().
    auto model = std::make_shared<MonitorTestModel>(controller, manager, std::move(factory));
    QPointer<DisplayManager> mgr(&manager);
    auto* view = new MonitorTestView(model, [mgr] { return discoverIfAlive(mgr); });
    view->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    view->setWindowTitle(title(*controller));
    view->setAttribute(Qt::WA_DeleteOnClose, true);
    // Without this, closing the test as the last visible window could end the program, because Qt
    // quits by default when its last window closes.
    view->setAttribute(Qt::WA_QuitOnClose, false);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        // The constructor has already fitted the height, so the size can be used here.
        // availableGeometry() leaves out task bars and docks, which centres the window in the
        // usable area.
        QRect frame(QPoint(), view->size());
        frame.moveCenter(screen->availableGeometry().center());
        view->move(frame.topLeft());
    }
    table().insert(key, view);
    QPointer<MonitorTestView> guard(view);
    // Removes the entry only if it still holds this view, so a window opened later under the same
    // key keeps its place.
    QObject::connect(view, &MonitorTestView::closing, view, [key, view] {
        if (table().value(key) == view)
            table().remove(key);
    });
    // A monitor that goes away takes its test with it; the probed value is put back.
    QObject::connect(&manager, &DisplayManager::controllersChanged, view, [guard, mgr, controller] {
        if (!guard || !mgr)
            return;
        const auto& list = mgr->controllers();
        // Compared by pointer; the captured shared_ptr keeps the old controller alive, so a new
        // one cannot take its address and pass for it.
        if (std::find(list.begin(), list.end(), controller) == list.end())
            guard->close();
    });
    // The controller is captured as a plain pointer because it is the sender and so exists
    // whenever this runs; a shared_ptr here would let the connection keep its own sender alive.
    QObject::connect(controller.get(), &MonitorController::settingsChanged, view,
                     [view, c = controller.get()] { view->setWindowTitle(title(*c)); });
    bringToFront(view);
    return view;
}

QWidget* MonitorTestWindow::window(const QString& key) { return table().value(key); }

QList<QWidget*> MonitorTestWindow::windows()
{
    QList<QWidget*> out;
    for (const auto& w : table()) {
        if (w)
            out.append(w);
    }
    return out;
}

void MonitorTestWindow::closeAll(int waitMs)
{
    QList<MonitorTestModelPtr> models;
    // windows() returns a list of its own, so the entries that closing removes do not disturb this
    // loop. The model is taken before close(), because the view is deleted after closing while the
    // restore still has to be followed.
    for (QWidget* w : windows()) {
        if (auto* view = qobject_cast<MonitorTestView*>(w))
            models.append(view->model());
        w->close();
    }
    table().clear();
    // The restores are on their way to the monitors; the program must not end before.
    QElapsedTimer elapsed;
    elapsed.start();
    for (const MonitorTestModelPtr& model : models) {
        // A model with nothing pending may never emit restored, and waiting for it would use up
        // the whole time. No event is handled between this check and the connect below, so the
        // signal cannot slip through.
        if (!model->changedValuePending())
            continue;
        QEventLoop loop;
        QObject::connect(model.get(), &MonitorTestModel::restored, &loop, &QEventLoop::quit);
        // The limit is shared: with waitMs at 3000 and 1200 spent on the first model, the second
        // gets 1800. Once it is used up, the remaining models are not waited for.
        const qint64 left = waitMs - elapsed.elapsed();
        if (left <= 0)
            break;
        // Whichever comes first ends the loop, the restore or the limit. With the loop as context,
        // a timer still running is dropped when the loop goes out of scope.
        QTimer::singleShot(int(left), &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace kov
