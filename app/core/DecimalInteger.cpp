/*
 * Parses a signed decimal text into a 64-bit integer, refusing overflow before it can happen.
 */
#include "app/core/DecimalInteger.h"

#include <limits>

namespace kov {

std::optional<qint64> decimalInteger(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-'))) {
        negative = text[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= text.size())
        return std::nullopt;
    // Accumulated as a negative number so the minimum fits.
    qint64 value = 0;
    const qint64 min = std::numeric_limits<qint64>::min();
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        const int digit = c.unicode() - '0';
        // Division truncates towards zero, so this is the exact limit: at -922337203685477580 a
        // digit 8 still fits and a 9 is refused.
        if (value < (min + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    // The minimum has no positive counterpart, so negating it would overflow.
    if (value == min)
        return std::nullopt;
    return -value;
}

} // namespace kov
