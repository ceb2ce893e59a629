#pragma once

#include <QString>

class AppEnv;

// The two written forms of one terminal's identity on the local network: messages carry
// "<short name>-<uuid>" in "from"/"to", the peer handshake "<uuid>-<short name>". Both name
// the same terminal, so every comparison goes through sameTerminal().
namespace PeerIdentity {

// "<short name>-<uuid>", read from the environment now.
QString messageId(const AppEnv *env);
// "<uuid>-<short name>", read from the environment now.
QString peerId(const AppEnv *env);
// True when a and b are equal, or one is the other with its two parts swapped around one
// hyphen. Empty texts match nothing.
bool sameTerminal(const QString &a, const QString &b);

} // namespace PeerIdentity
