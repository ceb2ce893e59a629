#pragma once

// What the sign-in and window suites change behind the real core: staff with PINs, the
// general shift, the terminal's switches, the cloud simulator the core talks to, key events
// the QML test API cannot make (auto-repeat), plain SQL reads of point.db and logs.db, and
// another terminal of the point on the core's local network, which stays on 127.0.0.1.
// Main thread.

#include "entities/shift.h"

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class CloudSimulatorProcess;
class QmlAppCore;
class QTemporaryDir;
class QWindow;
class TerminalProcess;

class SignInFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString cloudHost READ cloudHost CONSTANT)
public:
    // Points the core's local network at a free loopback port, with discovery on a free port
    // and no broadcasts on the machine's interfaces.
    SignInFixture(QmlAppCore *core, CloudSimulatorProcess *cloud, QObject *parent = nullptr);
    ~SignInFixture() override;

    QString cloudHost() const;

    // Anna (1111), Boris (1230) and a user without a PIN; the general shift "g1" open;
    // packaging and giving switched on.
    Q_INVOKABLE void seedStaff();
    Q_INVOKABLE void setShiftOpen(bool open);
    // Puts back the general shift that was current before the first setShiftOpen.
    Q_INVOKABLE void restoreShift();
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
    // `values` are bound to the statement's placeholders in order.
    Q_INVOKABLE QVariantList query(const QString &database, const QString &sql,
                                   const QVariantList &values = QVariantList()) const;
    // The kitchen finishes every item of the order with this number, as another terminal's
    // change arrives: written to point.db and announced.
    Q_INVOKABLE void finishKitchen(const QString &orderNumber);
    // One paid order of the shift "g1" with one item in the given kitchen state, announced.
    Q_INVOKABLE void addOrder(const QString &uuid, const QString &number, const QString &status,
                              const QString &itemState);
    // One exchange with the cloud and a replay of the journal, to the end (bounded wait).
    Q_INVOKABLE void forceSync();
    // Console lines (Qt messages of any thread since the start) that contain `needle`.
    Q_INVOKABLE int consoleCount(const QString &needle) const;
    // Starts recording the console; the previous handler still prints every line.
    static void recordConsole();

    // A fault of the cloud simulator, given as its control call takes it; clearCloudFaults()
    // ends every one.
    Q_INVOKABLE void addCloudFault(const QVariantMap &fault);
    Q_INVOKABLE void clearCloudFaults();
    // Counts the journal's unsent rows again, as a start does (after rows written by query()).
    Q_INVOKABLE void recountJournal();
    // Requests the simulator received whose path ends with `suffix`.
    Q_INVOKABLE QVariantList cloudRequests(const QString &suffix) const;
    Q_INVOKABLE QVariantList cloudRows(const QString &domain, const QString &table) const;
    // A new order of the demonstration point that the cloud holds as another terminal's, one
    // item per menu id: its "number" and "uuid" (empty when the cloud refused it).
    Q_INVOKABLE QVariantMap addCloudOrder(const QVariantList &menuIds);

    // Starts another terminal of the point the core is signed in to (its domain and point id),
    // a headless one with a database of its own, on the core's local network; false when it
    // did not start.
    Q_INVOKABLE bool startOtherTerminal();
    // The other terminal holds a link to a peer (false when it is not running).
    Q_INVOKABLE bool otherTerminalLinked();

private:
    bool exec(const QStringList &statements) const;
    void reloadUsers();

    QmlAppCore *const core;
    std::optional<Shift> savedShift;
    CloudSimulatorProcess *const cloud;
    quint16 discoveryPort = 0;
    std::unique_ptr<QTemporaryDir> otherData;
    std::unique_ptr<TerminalProcess> other;
};
