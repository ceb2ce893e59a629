#pragma once

// What the settings and support suites need beyond the real core: demonstration facts in the environment,
// unsent journal rows, and a point.db that another connection holds locked. Main thread.

#include <QObject>
#include <QSqlDatabase>
#include <QString>

class QmlAppCore;

class ViewFixture : public QObject
{
    Q_OBJECT
public:
    explicit ViewFixture(QmlAppCore *core, QObject *parent = nullptr);
    ~ViewFixture() override;

    // The names, contacts and domain the support views show.
    Q_INVOKABLE void setPointFacts();
    // Terminals and screens of every kind in the core's device list, heard from just now.
    Q_INVOKABLE void addDemonstrationDevices();
    // Journals `count` rows that were never sent; the core's count follows after a moment.
    Q_INVOKABLE void addUnsentRows(int count);
    // Holds a write lock on point.db from another connection, so a reset cannot begin.
    Q_INVOKABLE bool lockPointDatabase();
    Q_INVOKABLE void unlockPointDatabase();

private:
    QmlAppCore *const m_core;
    QString m_lockConnection;
};
