#pragma once

#include <QString>

class AppEnv;

// The two written forms of one terminal's identity on the local network: messages carry
// "<short name>-<uuid>" in "from"/"to", the peer handshake "<uuid>-<short name>". Both name
// the same terminal, so every comparison goes through sameTerminal(). Every text that names this
// terminal to the others takes its uuid from terminalUuid() alone.
namespace PeerIdentity {

// This terminal's uuid on the local network, read from the environment now: its own, also while
// a support session acts as another terminal towards the cloud (AppEnv::terminalUuid holds that
// one then), so that no peer ever takes this terminal for the supported one.
QString terminalUuid(const AppEnv *env);
// "<short name>-<uuid>", read from the environment now.
QString messageId(const AppEnv *env);
// "<uuid>-<short name>", read from the environment now.
QString peerId(const AppEnv *env);
// True when a and b are equal, or one is the other with its two parts swapped around one
// hyphen. Empty texts match nothing.
bool sameTerminal(const QString &a, const QString &b);

} // namespace PeerIdentity
