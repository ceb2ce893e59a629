#pragma once

#include <QUrl>

namespace Startup {

// The main window of the QML module.
inline const QUrl kMainComponent{QStringLiteral("qrc:/qt/qml/vt4App/Main.qml")};

// Brings the program up as a GUI application: identity, crash handler, the application core
// (point database, configuration, services; published to QML as `appCore`), the QML engine
// with its caching network factory, then `component`, and runs the event loop. SIGINT and
// SIGTERM quit it the ordinary way, so the core's quit steps run.
// Returns the exit code: 1 when the database cannot be brought up to date (after the person
// at the terminal was shown why), -1 when the component cannot be created.
int run(int &argc, char **argv, const QUrl &component = kMainComponent);

} // namespace Startup
