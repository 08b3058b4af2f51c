#pragma once

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace kov {

// One run of an operation at a time, its outcome shared: the first caller starts the run,
// callers that come while it is under way wait for it and return or throw as it does.
// Main thread only. Its owner must outlive the calls made on it.
class SharedAttempt {
public:
    SharedAttempt() = default;
    SharedAttempt(const SharedAttempt&) = delete;
    SharedAttempt& operator=(const SharedAttempt&) = delete;

    // Starts start() when no run is under way, else waits for the run under way.
    QCoro::Task<> run(std::function<QCoro::Task<>()> start);
    // Later calls start a run of their own; the run under way still ends for its waiters.
    void forget() { m_current.reset(); }
    bool running() const { return bool(m_current); }

private:
    struct Run;
    struct Awaiter;

    std::shared_ptr<Run> m_current;
};

} // namespace kov
