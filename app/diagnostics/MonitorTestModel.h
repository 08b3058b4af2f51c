#pragma once

#include "app/monitors/MonitorController.h"
#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/model/NetworkDevice.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

namespace kov {

class DisplayManager;

// One guided test of one monitor: tries the cable and every television that may be this
// monitor, moves brightness and volume with each, asks the user whether the monitor really
// changed, puts the old value back at once, and saves the method that worked.
//
// It builds its own backends, so the monitor's normal control goes on beside it. Main
// thread only. A running test keeps its model alive until the run ends, so the window may
// drop it at any time after cancel().
class MonitorTestModel : public QObject, public std::enable_shared_from_this<MonitorTestModel> {
    Q_OBJECT
public:
    enum class Phase { Intro, Running, Done, Saved };

    struct Method {
        QString id;    // "ddc", or the network device's id ("webos@host")
        QString title;
        ControlKind kind = ControlKind::Ddc;
        std::optional<NetworkDevice> device;
        std::function<MonitorBackendPtr()> make; // a fresh backend each call
    };

    struct Result {
        std::optional<bool> brightness;
        std::optional<bool> volume;
        std::optional<QString> error;
        bool works() const { return brightness == true || volume == true; }
        int score() const { return (brightness == true ? 2 : 0) + (volume == true ? 1 : 0); }
        bool operator==(const Result&) const = default;
    };

    MonitorTestModel(MonitorControllerPtr controller, DisplayManager& manager,
                     std::shared_ptr<BackendFactory> factory = BackendFactory::standard());
    ~MonitorTestModel() override;

    const MonitorControllerPtr& controller() const { return m_controller; }
    const QList<Method>& methods() const { return m_methods; }
    const QMap<QString, Result>& results() const { return m_results; }
    Phase phase() const { return m_phase; }
    const std::optional<QString>& currentID() const { return m_currentID; }
    const std::optional<QString>& question() const { return m_question; }
    const QString& info() const { return m_info; }
    const std::optional<QString>& chosenID() const { return m_chosenID; }
    void setChosenID(const std::optional<QString>& id);
    // The methods that count as working, in list order (what the user may choose from).
    QList<Method> workingMethods() const;

    void buildMethods();
    void start();
    void reply(bool yes);
    // Stops the run: a waiting question is answered No, the value it probed is put back,
    // and nothing else is changed on the monitor.
    void cancel();
    void save();

    // Whether a run is going on (its task has not returned yet).
    bool runActive() const { return bool(m_run); }
    // Whether a probed value is changed on the monitor and not yet put back.
    bool changedValuePending() const { return m_pendingRestores > 0; }

signals:
    void methodsChanged();
    void resultsChanged();
    void phaseChanged();
    void currentIDChanged();
    void questionChanged();
    void infoChanged();
    void chosenIDChanged();
    // The run's task has returned, whether it finished, failed or was cancelled.
    void runEnded();
    // Every value a probe changed has been put back (sent to the monitor).
    void restored();

private:
    struct Run;
    struct AnswerWait;

    static QCoro::Task<> run(std::shared_ptr<MonitorTestModel> self, std::shared_ptr<Run> state, QList<Method> methods);
    QCoro::Task<bool> ask(std::shared_ptr<Run> state, QString text);
    std::optional<QString> best() const;

    // One probe of one control: change it, ask, put it back.
    static QCoro::Task<bool> probe(std::shared_ptr<MonitorTestModel> self, std::shared_ptr<Run> state,
                                   MonitorBackendPtr backend, Control control, qint64 target, qint64 restore,
                                   QString question);

    void setPhase(Phase phase);
    void setCurrentID(const std::optional<QString>& id);
    void setQuestion(const std::optional<QString>& text);
    void setInfo(const QString& text);
    void record(const QString& id, const Result& result);
    void restoreDone();

    MonitorControllerPtr m_controller;
    DisplayManager& m_manager;
    std::shared_ptr<BackendFactory> m_factory;

    QList<Method> m_methods;
    QMap<QString, Result> m_results;
    Phase m_phase = Phase::Intro;
    std::optional<QString> m_currentID;
    std::optional<QString> m_question;
    QString m_info;
    std::optional<QString> m_chosenID;

    std::shared_ptr<Run> m_run;        // the run under way, none between runs
    std::shared_ptr<AnswerWait> m_answer; // the question the run waits on
    int m_pendingRestores = 0;
};

using MonitorTestModelPtr = std::shared_ptr<MonitorTestModel>;

} // namespace kov
