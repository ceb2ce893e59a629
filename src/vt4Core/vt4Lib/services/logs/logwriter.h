#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QSqlQuery>
#include <QString>

class IMigration;

// Owns logs.db: its connection, its schema and the rows of the log records.
// write(), read() and synced() run on pool threads, each on that thread's own connection;
// read() called off the main thread runs at once on the caller's, where its query is walked.
// write() only queues the record: one pool task drains the queue in order, so row ids follow
// the order of logging and read() returns rows in that order.
class LogWriter : public QObject
{
    Q_OBJECT
public:
    explicit LogWriter(QObject *parent = nullptr);
    ~LogWriter() override;

    static QString connectionName();
    // The folder of logs.db, created when missing.
    static QString databasePath();

public Q_SLOTS:
    void start();
    void write(QString str, QString className, QString functionName, int lineNumber, int lvl);
    QFuture<QSqlQuery> read(int limit = 100);
    QFuture<void> synced(QList<int> ids);
    void clear();
    // Empties logs.db on this thread's log connection: both tables dropped and created again
    // and the step recorded, in one write-locked transaction. false leaves the file as it
    // was, with the reason in `error`.
    bool recreate(QString *error = nullptr);
    QString join(const QList<int> &ids, const QString &separator);

private:
    QList<IMigration *> m_migrations;
};
