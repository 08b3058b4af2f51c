#pragma once

#include <QStringView>
#include <QtGlobal>

#include <optional>

namespace kov {

// "+12", "-3", "007": an optional sign, then ASCII decimal digits only, within the 64-bit
// range; none for anything else (an empty text, a sign alone, spaces, other digits).
std::optional<qint64> decimalInteger(QStringView text);

} // namespace kov
