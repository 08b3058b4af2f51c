/*
 * Lists the font families on a thread that the destructor joins.
 */
#include "app/ui/FontWarmup.h"

#include <QFontDatabase>

namespace kov {

FontWarmup::FontWarmup()
    : m_thread([] { QFontDatabase::families(); })
{
}

FontWarmup::~FontWarmup() { m_thread.join(); }

} // namespace kov
