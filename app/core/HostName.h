#pragma once

#include <QString>

namespace kov {

// True for an IPv4/IPv6 literal or a DNS host name; anything else (URLs, paths, spaces,
// user info, ports) is refused before it can reach a socket or a stored setting.
bool isValidHost(const QString& host);

} // namespace kov
