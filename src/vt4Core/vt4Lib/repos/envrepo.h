#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QVariant>

using VoidFuture = QFuture<void>;

// Single rows of the `config` table (key, value as text, updated_at in Unix seconds).
// Writing a key that has a row replaces that row. Every value is bound, never spliced.
class ENVRepo : public QObject
{
    Q_OBJECT
public:
    explicit ENVRepo(QObject *parent = nullptr) : QObject(parent) {}

public Q_SLOTS:
    // On the calling thread's own connection; throw DBException on failure.
    static void insertENV(const QString &name, const QVariant &value);
    static QString selectENV(const QString &name);
    // The database's identity ("database_id"), made and stored when it has none yet.
    static QString databaseId();

    // Through AsyncSQLQuery: on the pool when called on the main thread.
    // A value that converts to a JSON object is stored as its compact JSON text.
    static VoidFuture asyncInsertENV(const QString &name, const QVariant &value);
    static QFuture<QVariant> asyncSelectENV(const QString &name);
};
