/*
 * Scripted monitor backends, and the factory that hands them out, for tests without a real
 * monitor. A test sets a fake's public fields, directly or through a factory hook that runs before
 * the backend is returned, and afterwards reads what was called. Each coroutine of the backend
 * logs itself before it waits or throws, so failed and unfinished calls are in the log too.
 */
#pragma once

#include "app/monitors/model/BackendFactory.h"
#include "app/monitors/ddc/DDCChannel.h"
#include "app/core/Localization.h"
#include "platform/Clock.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace kov::test {

// A channel the fakes never use: it only tells the controller that the monitor has one.
inline std::shared_ptr<DDCChannel> token() { return std::make_shared<DDCChannel>(nullptr, nullptr); }

struct FakeError final : BackendError {
    explicit FakeError(QString t, bool timeout = false) : text(std::move(t)), timedOut(timeout) {}
    QString localizedDescription() const override { return text; }
    bool isTimeout() const override { return timedOut; }
    QString text;
    bool timedOut;
};

// A backend with scripted answers that writes down every call.
class FakeBackend final : public MonitorBackend, public PairableBackend, public LgSwitchable {
public:
    explicit FakeBackend(ControlKind k) : m_kind(k) {}

    ControlKind kind() const override { return m_kind; }
    QCoro::Task<ControlValues> read() override
    {
        calls.push_back("read");
        // Needs both a clock and a positive time; by default a reading finishes at once even with
        // a clock, while a write takes 50 ms.
        if (clock && readMs > 0)
            co_await clock->sleep(readMs); // a reading that takes time, in virtual time
        // Copied after the wait, so a change to the values during a slow reading is in the answer.
        co_return ControlValues(values);
    }
    QCoro::Task<> set(Control c, qint64 v) override
    {
        calls.push_back("set " + Controls::rawValue(c).toStdString() + " " + std::to_string(v));
        // Holds what was asked for, failed writes included. The scripted values stay as they are,
        // so a later reading does not show the write.
        written.push_back(v);
        if (clock)
            co_await clock->sleep(writeMs); // a write that takes time, in virtual time
        // Counts down to success: with 2, the next two writes fail and the third goes through. It
        // is looked at after the wait, so a failure also takes the write's time.
        if (failSets > 0) {
            --failSets;
            // Takes precedence over the timeout flag, and is no BackendError, so a handler for
            // those does not catch it.
            if (failUnexpectedly)
                throw std::runtime_error("not a backend error");
            throw FakeError("set failed", failAsTimeout);
        }
    }
    QCoro::Task<QList<InputOption>> inputs() override
    {
        calls.push_back("inputs");
        co_return QList<InputOption>(inputList);
    }
    QCoro::Task<std::optional<QString>> currentInput() override
    {
        calls.push_back("currentInput");
        co_return std::optional<QString>(current);
    }
    QCoro::Task<> switchInput(QString id) override
    {
        calls.push_back("switch " + id.toStdString());
        // Thrown inside a coroutine, the error reaches the caller when it awaits the task, and the
        // current input is unchanged.
        if (failSwitch)
            throw FakeError("switch failed");
        // A monitor that has the input reports it from now on.
        if (!ignoreSwitch)
            current = id;
        // Nothing here awaits; this statement is what makes the function a coroutine.
        co_return;
    }
    QCoro::Task<> pairClient() override
    {
        calls.push_back("pair");
        if (failPair)
            throw FakeError("declined");
        co_return;
    }
    QCoro::Task<> greet(const QString& text) override
    {
        calls.push_back("greet " + text.toStdString());
        co_return;
    }
    // Kept only as a flag; the change does not appear among the calls.
    void setLgInputMode(bool on) override { lg = on; }
    bool remembersPairing() const override { return remembers; }

    ControlValues values;
    QList<InputOption> inputList;
    std::optional<QString> current;
    bool ignoreSwitch = false; // takes a switch without a word and stays where it was
    int failSets = 0;
    bool failAsTimeout = false;
    bool failUnexpectedly = false; // a fault of the code, not of the monitor
    // Not owned: it must outlive any call still sleeping on it. Null means that reads and writes
    // never wait.
    Clock* clock = nullptr;
    qint64 writeMs = 50;
    qint64 readMs = 0;
    std::vector<qint64> written;
    bool failSwitch = false;
    bool failPair = false;
    bool lg = false;
    bool remembers = true;
    std::vector<std::string> calls;

private:
    ControlKind m_kind;
};

// Makes FakeBackends and remembers the last of each kind.
class FakeFactory final : public BackendFactory {
public:
    MonitorBackendPtr makeDDC(const Monitor& m, bool lgMode) override
    {
        ++ddcMade;
        lastDDC = std::make_shared<FakeBackend>(ControlKind::Ddc);
        // Set before the hook runs, so the hook sees the mode and may change it.
        lastDDC->lg = lgMode;
        if (configureDDC)
            configureDDC(*lastDDC);
        return lastDDC;
    }
    MonitorBackendPtr makeNetwork(const MonitorSettings& s) override
    {
        // Counts attempts, so a refused one (no host, an empty host, or a kind other than the two
        // network ones) counts as well.
        ++netMade;
        if (!s.networkHost || s.networkHost->isEmpty() || !s.networkKind
            || (*s.networkKind != ControlKind::Webos && *s.networkKind != ControlKind::Samsung)) {
            // Cleared so that a test does not take an earlier backend for the result of this call.
            lastNet = nullptr;
            return nullptr;
        }
        lastNet = std::make_shared<FakeBackend>(*s.networkKind);
        if (configureNet)
            configureNet(*lastNet);
        return lastNet;
    }
    QCoro::Task<bool> probe(const Monitor&) override
    {
        ++probes;
        co_return ddcAnswers;
    }
    QCoro::Task<bool> isNetworkPaired(const MonitorSettings&) override { co_return bool(paired); }

    bool ddcAnswers = true;
    bool paired = false;
    int probes = 0;
    int ddcMade = 0;
    int netMade = 0;
    std::function<void(FakeBackend&)> configureDDC;
    std::function<void(FakeBackend&)> configureNet;
    // Shared with whoever asked for it; making another replaces only this reference, so a backend
    // still held elsewhere lives on.
    std::shared_ptr<FakeBackend> lastDDC;
    std::shared_ptr<FakeBackend> lastNet;
};

} // namespace kov::test
