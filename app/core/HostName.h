#pragma once

#include <QString>

namespace kov {

// True when the whole text, exactly, is an IPv4/IPv6 literal or a DNS host name; anything
// else (URLs, paths, spaces or line breaks anywhere, user info, ports, IPv6 scopes) is
// refused before it can reach a socket or a stored setting.
bool isValidHost(const QString& host);

} // namespace kov
