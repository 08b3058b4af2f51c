#include "app/diagnostics/update/Updater.h"

#include "platform/Platform.h"

namespace kov {

Updater::Updater(Clock& clock, QObject* parent)
    : QObject(parent)
    , m_clock(clock)
{
}

Updater& Updater::shared()
{
    static auto* updater = new Updater(*Platform::current().clock);
    return *updater;
}

void Updater::start()
{
    if (m_hourly)
        return;
    m_first = m_clock.singleShot(10'000, [this] { checkIfDue(); });
    m_hourly = m_clock.repeating(3'600'000, [this] { checkIfDue(); });
}

void Updater::checkIfDue() {}

void Updater::publish(std::optional<Release> latest, State state)
{
    if (latest) {
        m_latest = std::move(latest);
        emit changed();
    }
    m_state = std::move(state);
    emit changed();
}

} // namespace kov
