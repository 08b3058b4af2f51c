#pragma once

#include "platform/sim/Internal.h"

#include "platform/LocalTimeZone.h"

namespace kov {

// A zone that stays as it is given until the test or demo moves it.
class SimLocalTimeZone final : public LocalTimeZone {
    Q_OBJECT
public:
    explicit SimLocalTimeZone(QTimeZone zone = QTimeZone::systemTimeZone(), QObject* parent = nullptr)
        : LocalTimeZone(parent)
        , m_zone(std::move(zone))
    {
    }

    QTimeZone zone() const override { return m_zone; }

    void setZone(const QTimeZone& zone)
    {
        m_zone = zone;
        emit changed();
    }

private:
    QTimeZone m_zone;
};

} // namespace kov
