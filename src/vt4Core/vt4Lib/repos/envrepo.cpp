/*
 * Keeps named settings as rows of the config table. insertENV(), selectENV() and databaseId() work
 * at once on the calling thread's connection and throw DBException on failure. The two async forms
 * hand their statement to runOnOwnConnection() and return its future.
 */
#include "envrepo.h"

#include "shared/appexception.h"
#include "shared/asyncsqlquery.h"
#include "shared/ownconnection.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlQuery>
#include <QUuid>

namespace {

// A plain INSERT: what happens to a key already stored is decided by the table's own constraints.
const QString kInsert = QStringLiteral("INSERT INTO config (key, value, updated_at) VALUES (:key, :value, :updated_at)");
const QString kSelect = QStringLiteral("SELECT value FROM config WHERE key = :key ");
const QString kAsyncInsert = QStringLiteral("INSERT INTO config (key, value, updated_at) VALUES (?, ?, ?)");
const QString kAsyncSelect = QStringLiteral("SELECT value FROM config WHERE key = ?");

QString valueText(const QVariant &value)
{
    // toString() gives an empty text for a JSON object, so objects are stored as compact JSON such
    // as {"a":1}.
    if (QMetaType::canConvert(value.metaType(), QMetaType::fromType<QJsonObject>()))
        return QString::fromUtf8(QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Compact));
    return value.toString();
}

} // namespace

void ENVRepo::insertENV(const QString &name, const QVariant &value)
{
    QSqlQuery query(ThreadStorage::instance()->database());
    if (!query.prepare(kInsert))
        throw DBException(query.lastError());
    query.bindValue(QStringLiteral(":key"), name);
    query.bindValue(QStringLiteral(":value"), value);
    query.bindValue(QStringLiteral(":updated_at"), QDateTime::currentSecsSinceEpoch());
    if (!query.exec())
        throw DBException(query.lastError());
}

QString ENVRepo::selectENV(const QString &name)
{
    QSqlQuery query(ThreadStorage::instance()->database());
    if (!query.prepare(kSelect))
        throw DBException(query.lastError());
    query.bindValue(QStringLiteral(":key"), name);
    if (!query.exec())
        throw DBException(query.lastError());
    // A missing key gives a null QString, which isEmpty() cannot tell from a stored empty text.
    return query.next() ? query.value(0).toString() : QString();
}

QString ENVRepo::databaseId()
{
    QSqlQuery query(ThreadStorage::instance()->database());
    // OR IGNORE: an identity once stored stays, whoever reads it first.
    if (!query.prepare(QStringLiteral("INSERT OR IGNORE INTO config (key, value, updated_at) VALUES (?, ?, ?)")))
        throw DBException(query.lastError());
    query.addBindValue(QStringLiteral("database_id"));
    query.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
    query.addBindValue(QDateTime::currentSecsSinceEpoch());
    if (!query.exec())
        throw DBException(query.lastError());
    // Read back instead of returning the uuid made above: if the key already existed, the insert
    // stored nothing and that new uuid is discarded.
    return selectENV(QStringLiteral("database_id"));
}

VoidFuture ENVRepo::asyncInsertENV(const QString &name, const QVariant &value)
{
    // The text and the time are fixed at the call, not when the statement gets to run.
    const QVariantList values{name, valueText(value), QDateTime::currentSecsSinceEpoch()};
    return runOnOwnConnection([values](const QSqlDatabase &db) { AsyncSQLQuery::execOn(db, kAsyncInsert, values); });
}

QFuture<QVariant> ENVRepo::asyncSelectENV(const QString &name)
{
    return runOnOwnConnection([name](const QSqlDatabase &db) {
        QSqlQuery query = AsyncSQLQuery::execOn(db, kAsyncSelect, {name});
        // The value is taken out while the connection is at hand, so no query leaves the task. An
        // invalid QVariant means that the key has no row.
        return query.next() ? query.value(0) : QVariant();
    });
}

#include "moc_envrepo.cpp"
