#pragma once

#include <QUrl>

namespace Startup {

// The main window of the QML module.
inline const QUrl kMainComponent{QStringLiteral("qrc:/qt/qml/vt4App/Main.qml")};

// Brings the program up as a GUI application: identity, logger, the point database, the QML
// engine with its caching network factory, then `component`, and runs the event loop.
// Returns the exit code: 1 when the database cannot be brought up to date (after the person
// at the terminal was shown why), -1 when the component cannot be created.
int run(int &argc, char **argv, const QUrl &component = kMainComponent);

} // namespace Startup
