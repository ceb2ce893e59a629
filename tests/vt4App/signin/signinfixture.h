#pragma once

// What the sign-in and window suites change behind the real core: staff with PINs, the
// general shift, the terminal's switches, the cloud simulator the core talks to, key events
// the QML test API cannot make (auto-repeat), and plain SQL reads of point.db and logs.db.
// Main thread.

#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

class CloudSimulatorProcess;
class QmlAppCore;
class QWindow;

class SignInFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString cloudHost READ cloudHost CONSTANT)
public:
    SignInFixture(QmlAppCore *core, CloudSimulatorProcess *cloud, QObject *parent = nullptr);

    QString cloudHost() const;

    // Anna (1111), Boris (1230) and a user without a PIN; the general shift "g1" open;
    // packaging and giving switched on.
    Q_INVOKABLE void seedStaff();
    Q_INVOKABLE void setShiftOpen(bool open);
    Q_INVOKABLE void setSwitches(bool packaged, bool given);
    Q_INVOKABLE void setDomain(const QString &domain);
    // The cloud sync service's signals, as a finished or failed cycle sends them.
    Q_INVOKABLE void emitSyncFinished();
    Q_INVOKABLE void emitSyncError(const QString &text);
    Q_INVOKABLE void emitTableSyncing(const QString &table);
    // A key press or release delivered to the window's focus item, auto-repeat as given.
    Q_INVOKABLE void key(QObject *window, int key, int modifiers, bool autoRepeat, bool release,
                         const QString &text = QString());
    // A held key: the press, `repeats` auto-repeated presses (each with its release flagged
    // auto-repeat, as X11 sends them) and the final release.
    Q_INVOKABLE void holdKey(QObject *window, int key, int repeats);
    // Rows of a read on point.db ("point") or logs.db ("logs"), each as a list of values.
    Q_INVOKABLE QVariantList query(const QString &database, const QString &sql) const;
    // Requests the simulator received whose path ends with `suffix`.
    Q_INVOKABLE QVariantList cloudRequests(const QString &suffix) const;
    Q_INVOKABLE QVariantList cloudRows(const QString &domain, const QString &table) const;

private:
    bool exec(const QStringList &statements) const;
    void reloadUsers();

    QmlAppCore *const core;
    CloudSimulatorProcess *const cloud;
};
