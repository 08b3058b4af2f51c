/*
 * Stores the text in the exception, so the returned pointer outlives what().
 */
#include "app/monitors/model/MonitorBackend.h"

namespace kov {

const char* BackendError::what() const noexcept
{
    m_what = localizedDescription().toUtf8();
    return m_what.constData();
}

} // namespace kov
