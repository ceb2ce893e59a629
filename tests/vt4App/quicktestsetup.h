#pragma once

#include <QString>

// What the Quick Test runners on the real core share in their main: a run of its own (locale,
// time zone, data folders), the program's identity, and what every suite finds in its engine.

class PictureFolder;
class QmlAppCore;
class QObject;
class QQmlEngine;
class QTemporaryDir;

namespace QuickTestSetup {

// Russian locale, UTC, and the run's data, settings and caches inside `home`; before the
// application exists.
void isolate(const QTemporaryDir &home);

// The identity the program gives itself at start; the cloud wants it in every request.
// Once the application exists.
void setIdentity();

// The module's import path, `screenshotDir` (the run's own folder of `pictures`), the core as
// `appCore` and `fixture`; as in the program, a language change re-evaluates every translated text.
void publish(QQmlEngine *engine, QmlAppCore *core, QObject *fixture, const PictureFolder &pictures);

// The folder the suites' pictures go to once they are done: the one VT_SCREENSHOT_DIR names.
QString screenshotFolder();

} // namespace QuickTestSetup
