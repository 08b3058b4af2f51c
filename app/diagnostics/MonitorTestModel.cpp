/*
 * Runs a monitor test as one coroutine: run() walks a copy of the method list, builds a backend
 * for each, pairs with it if needed, reads its values and probes brightness and volume. probe()
 * changes a value, waits in ask() until reply() resumes it, then sends the old value back.
 * cancel() sets a flag in the shared Run and answers the open question No, so the run unwinds
 * through the same restore. Results are kept by method id, and best() picks the choice from them.
 */
#include "app/diagnostics/MonitorTestModel.h"

#include "app/core/Async.h"
#include "app/core/Localization.h"
#include "app/monitors/DisplayManager.h"

#include <QSet>

#include <algorithm>

#include <exception>
#include <utility>

namespace kov {

namespace {

constexpr quint32 vendorLG = 7789;

QString networkTitle(const NetworkDevice& device)
{
    const QString method = device.kind == ControlKind::Samsung ? L10n::text(QStringLiteral("Samsung over the network"))
                                                               : L10n::text(QStringLiteral("LG webOS over the network"));
    const QString sep = QStringLiteral(" \u00B7 ");
    return method + sep + (device.model.isEmpty() ? device.name : device.model) + sep + device.host;
}

QString changingText(Control control, qint64 target)
{
    const QString fmt = control == Control::Brightness ? QStringLiteral("Changing brightness to %@…")
                                                       : QStringLiteral("Changing volume to %@…");
    return L10n::format(L10n::text(fmt), {QString::number(target)});
}

QString brightnessQuestion() { return L10n::text(QStringLiteral("Did the brightness of the monitor change just now?")); }

QString volumeQuestion()
{
    return L10n::text(
        QStringLiteral("Did the volume change (on-screen indicator on the monitor, or louder / quieter sound)?"));
}

// Both answers are false rather than empty, so works() is false and score() is 0; the view prints
// the error in place of the marks.
MonitorTestModel::Result failedResult(QString error)
{
    MonitorTestModel::Result r;
    r.brightness = false;
    r.volume = false;
    r.error = std::move(error);
    return r;
}

MonitorTestModel::Result answers(std::optional<bool> brightness, std::optional<bool> volume)
{
    MonitorTestModel::Result r;
    r.brightness = brightness;
    r.volume = volume;
    return r;
}

MonitorSettings networkSettings(const NetworkDevice& device)
{
    MonitorSettings s;
    s.networkKind = device.kind == ControlKind::Samsung ? ControlKind::Samsung : ControlKind::Webos;
    s.networkHost = device.host;
    return s;
}

} // namespace

// The state of one run: cancelled by cancel(), read by the run at its checks.
struct MonitorTestModel::Run {
    bool cancelled = false;
};

// The question the run is suspended on; answered once, by reply() or cancel().
struct MonitorTestModel::AnswerWait {
    bool done = false;
    bool value = false;
    std::coroutine_handle<> handle;
};

namespace {

// Suspends the run on an AnswerWait. The raw pointers lead into that object, and keep owns it, so
// they stay valid after reply() has dropped m_answer.
struct AnswerAwaiter {
    std::shared_ptr<void> keep;
    bool* done;
    bool* value;
    std::coroutine_handle<>* handle;
    // An answer given while questionChanged was being emitted is already here, and the run goes on
    // without suspending. This works because ask() stores m_answer before it shows the question.
    bool await_ready() const noexcept { return *done; }
    void await_suspend(std::coroutine_handle<> h) noexcept { *handle = h; }
    bool await_resume() const noexcept { return *value; }
};

} // namespace

MonitorTestModel::MonitorTestModel(MonitorControllerPtr controller, DisplayManager& manager,
                                   std::shared_ptr<BackendFactory> factory)
    : m_controller(std::move(controller))
    , m_manager(manager)
    , m_factory(factory ? std::move(factory) : BackendFactory::standard())
{
    buildMethods();
}

MonitorTestModel::~MonitorTestModel() = default;

// Collects the methods in a fixed order: the cable, the saved device, the suggested one, then the
// other devices found. The order matters twice: the first entry with an id wins below, and best()
// leaves ties with the earlier method.
void MonitorTestModel::buildMethods()
{
    QList<Method> methods;
    const Monitor monitor = m_controller->monitor();
    if (monitor.ddc) {
        // Worked out from the monitor itself: the saved flag may be what keeps it from working.
        const bool lg = monitor.manufacturer == QLatin1String("GSM") || monitor.vendorID == vendorLG;
        Method cable;
        cable.id = QStringLiteral("ddc");
        cable.title = L10n::text(QStringLiteral("DDC/CI over the cable"));
        cable.kind = ControlKind::Ddc;
        cable.make = [factory = m_factory, monitor, lg] { return factory->makeDDC(monitor, lg); };
        methods.append(cable);
    }

    QList<NetworkDevice> candidates;
    const MonitorSettings& settings = m_controller->settings();
    if (settings.networkHost && settings.networkKind) {
        const QString host = *settings.networkHost;
        const ControlKind kind = *settings.networkKind;
        const auto& found = m_manager.networkDevices();
        // Host and kind must both match. A device the search has not found is still offered, made
        // up from the settings; its model is empty, so its title shows the name.
        const auto it = std::find_if(found.begin(), found.end(),
                                     [&](const NetworkDevice& d) { return d.host == host && d.kind == kind; });
        if (it != found.end()) {
            candidates.append(*it);
        } else {
            NetworkDevice saved;
            saved.host = host;
            saved.kind = kind;
            saved.name = kind == ControlKind::Samsung ? QStringLiteral("Samsung") : QStringLiteral("LG webOS");
            candidates.append(saved);
        }
    }
    if (auto suggested = m_manager.suggestedDevice(*m_controller))
        candidates.append(*suggested);
    for (const NetworkDevice& d : m_manager.networkDevices()) {
        const MonitorControllerPtr owner = m_manager.owner(d);
        // A device that belongs to another controller is left out here, so the test does not
        // change a different monitor.
        if (!owner || owner == m_controller)
            candidates.append(d);
    }

    QSet<QString> seen;
    for (const NetworkDevice& d : candidates) {
        const QString id = d.id();
        if (seen.contains(id))
            continue;
        seen.insert(id);
        Method m;
        m.id = id;
        m.title = networkTitle(d);
        m.kind = d.kind;
        m.device = d;
        m.make = [factory = m_factory, s = networkSettings(d)] { return factory->makeNetwork(s); };
        methods.append(m);
    }

    m_methods = methods;
    emit methodsChanged();
}

QList<MonitorTestModel::Method> MonitorTestModel::workingMethods() const
{
    QList<Method> out;
    for (const Method& m : m_methods) {
        if (m_results.value(m.id).works())
            out.append(m);
    }
    return out;
}

void MonitorTestModel::setChosenID(const std::optional<QString>& id)
{
    if (id == m_chosenID)
        return;
    m_chosenID = id;
    emit chosenIDChanged();
}

// Needs a model owned by a shared_ptr, as shared_from_this() throws otherwise. m_run is set before
// run() is called because a QCoro task starts at once: with an empty method list it finishes
// inside the call, and its end handler has to find m_run.
void MonitorTestModel::start()
{
    if (m_run) // the view offers no start while a run goes on
        return;
    m_results.clear();
    emit resultsChanged();
    setPhase(Phase::Running);
    m_run = std::make_shared<Run>();
    spawn(run(shared_from_this(), m_run, m_methods), lcMonitors);
}

void MonitorTestModel::reply(bool yes)
{
    setQuestion(std::nullopt);
    // Taking m_answer out first makes a second reply do nothing and leaves the member free:
    // resume() runs the rest of the probe inside this call, and that can go as far as the next
    // question.
    if (auto wait = std::exchange(m_answer, nullptr)) {
        wait->done = true;
        wait->value = yes;
        if (auto h = std::exchange(wait->handle, nullptr))
            h.resume();
    }
}

void MonitorTestModel::cancel()
{
    // The flag goes up before the answer, since reply() resumes the run at once and its next check
    // must see it. With no question open, the run stops at the first check after its current wait.
    if (m_run)
        m_run->cancelled = true;
    reply(false);
}

void MonitorTestModel::save()
{
    if (!m_chosenID)
        return;
    const auto it = std::find_if(m_methods.begin(), m_methods.end(),
                                 [&](const Method& m) { return m.id == *m_chosenID; });
    if (it == m_methods.end())
        return;
    const Method method = *it;
    // The cable method has no device, so choosing it leaves the network assignment as it is.
    if (method.device)
        m_controller->assignNetwork(method.device);
    m_controller->updateSettings([&](MonitorSettings& s) { s.control = method.kind; });
    spawn(m_controller->refresh(), lcMonitors);
    setPhase(Phase::Saved);
}

// Brightness counts 2 and volume 1, so brightness alone beats volume alone, and both together, at
// 3, beat either. Empty if no method works.
std::optional<QString> MonitorTestModel::best() const
{
    std::optional<QString> bestID;
    int bestScore = -1;
    for (const Method& m : m_methods) {
        const auto it = m_results.find(m.id);
        if (it == m_results.end() || !it->works())
            continue;
        if (it->score() > bestScore) { // strictly higher: ties stay with the earlier method
            bestID = m.id;
            bestScore = it->score();
        }
    }
    return bestID;
}

QCoro::Task<bool> MonitorTestModel::ask(std::shared_ptr<Run> state, QString text)
{
    // A closing window must not wait for the user: the probe goes straight to its restore.
    if (state->cancelled)
        co_return false;
    auto wait = std::make_shared<AnswerWait>();
    m_answer = wait;
    setQuestion(text);
    AnswerAwaiter answer{wait, &wait->done, &wait->value, &wait->handle};
    const bool yes = co_await answer;
    co_return yes;
}

namespace {

// Counts a probed value as changed until its restore has gone out, however the probe ends.
struct PendingRestore {
    int& count;
    std::function<void()> done;
    explicit PendingRestore(int& c, std::function<void()> d) : count(c), done(std::move(d)) { ++count; }
    ~PendingRestore() { done(); }
};

} // namespace

void MonitorTestModel::restoreDone()
{
    // A run's probes follow one another, so the count goes 0, 1, 0 and restored comes after each
    // probe, not once per run.
    if (--m_pendingRestores == 0)
        emit restored();
}

// The value to put back is sent after the answer, whatever that was, and also when the change
// threw, since a monitor may have taken the new value all the same.
QCoro::Task<bool> MonitorTestModel::probe(std::shared_ptr<MonitorTestModel> self, std::shared_ptr<Run> state,
                                          MonitorBackendPtr backend, Control control, qint64 target, qint64 restore,
                                          QString question)
{
    const PendingRestore pending(self->m_pendingRestores, [self] { self->restoreDone(); });
    // A failed change is not reported: the user's "No" says it did not work.
    try {
        co_await backend->set(control, target);
    } catch (...) {
    }
    const bool yes = co_await self->ask(state, question);
    try {
        co_await backend->set(control, restore);
    } catch (...) {
    }
    co_return yes;
}

namespace {

// Clears the model's run however the run's task ends.
struct RunEnd {
    std::function<void()> done;
    ~RunEnd() { done(); }
};

} // namespace

QCoro::Task<> MonitorTestModel::run(std::shared_ptr<MonitorTestModel> self, std::shared_ptr<Run> state,
                                    QList<Method> methods)
{
    // Covers each co_return and a thrown error alike. m_run is empty before runEnded goes out, so
    // a slot may call start() again.
    const RunEnd end{[self, state] {
        if (self->m_run == state)
            self->m_run.reset();
        emit self->runEnded();
    }};
    for (const Method& method : methods) {
        if (state->cancelled)
            co_return;
        self->setCurrentID(method.id);
        MonitorBackendPtr backend = method.make ? method.make() : nullptr;
        self->setInfo(L10n::text(QStringLiteral("Connecting…")));
        if (!backend) {
            self->record(method.id, answers(false, false));
            continue;
        }

        // A backend that is not pairable skips this step. A failed pairing ends only this method:
        // its message is kept as the result and the loop moves on.
        if (method.kind != ControlKind::Ddc) {
            if (auto* pairable = dynamic_cast<PairableBackend*>(backend.get())) {
                self->setInfo(L10n::text(QStringLiteral("If the monitor asks to allow Kovantri, accept it with the remote.")));
                std::optional<QString> error;
                try {
                    co_await pairable->pairClient();
                } catch (const BackendError& e) {
                    error = e.localizedDescription();
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                }
                if (error) {
                    self->record(method.id, failedResult(*error));
                    continue;
                }
            }
        }
        // Nothing is changed on a monitor once the test is being closed.
        if (state->cancelled)
            co_return;

        const ControlValues values = co_await backend->read();
        if (state->cancelled)
            co_return;

        std::optional<bool> brightness;
        // Samsung is not asked about brightness, so its answer stays empty and its score can reach
        // 1 at most.
        if (method.kind != ControlKind::Samsung) {
            const bool known = values.contains(Control::Brightness);
            const qint64 current = known ? values.value(Control::Brightness).current : 50;
            const qint64 max = known ? std::max<qint64>(1, values.value(Control::Brightness).max) : 100;
            // Moves towards the far end of the range so the change is easy to see: 30 of 100 goes
            // to 90, 80 of 100 goes to 10. With no reading, 50 of 100 is assumed, which gives 90,
            // and 50 is sent afterwards.
            const qint64 target = current <= max / 2 ? max * 9 / 10 : max / 10;
            self->setInfo(changingText(Control::Brightness, target));
            const bool yes =
                co_await probe(self, state, backend, Control::Brightness, target, current, brightnessQuestion());
            brightness = yes;
            // Recorded before the volume probe, so the list shows the first answer while the
            // second is pending.
            self->record(method.id, answers(brightness, std::nullopt));
            if (state->cancelled)
                co_return;
        }

        const bool known = values.contains(Control::Volume);
        const qint64 current = known ? values.value(Control::Volume).current : 20;
        // A step of 15 either way: 10 goes to 25, 40 goes to 25 and 20 goes to 5, the lowest
        // target there is on the way down. With no reading, 5 is sent and then 20.
        const qint64 target = known ? (current <= 19 ? current + 15 : current - 15) : 5;
        self->setInfo(changingText(Control::Volume, target));
        const bool volume = co_await probe(self, state, backend, Control::Volume, target, current, volumeQuestion());
        self->record(method.id, answers(brightness, volume));
        backend.reset();
    }
    self->setCurrentID(std::nullopt);
    self->setInfo(QString());
    // Set before the phase, so the Done page is built with the choice in place; it is empty when
    // nothing worked. A run that left through co_return does not get here.
    self->setChosenID(self->best());
    self->setPhase(Phase::Done);
}

void MonitorTestModel::record(const QString& id, const Result& result)
{
    m_results.insert(id, result);
    emit resultsChanged();
}

// Like the setters below, this signals only a real change, because the view rebuilds its whole
// page on each signal.
void MonitorTestModel::setPhase(Phase phase)
{
    if (phase == m_phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void MonitorTestModel::setCurrentID(const std::optional<QString>& id)
{
    if (id == m_currentID)
        return;
    m_currentID = id;
    emit currentIDChanged();
}

// reply() clears the text between questions, so the same wording for the next method is again a
// change and gets its signal.
void MonitorTestModel::setQuestion(const std::optional<QString>& text)
{
    if (text == m_question)
        return;
    m_question = text;
    emit questionChanged();
}

void MonitorTestModel::setInfo(const QString& text)
{
    if (text == m_info)
        return;
    m_info = text;
    emit infoChanged();
}

} // namespace kov
