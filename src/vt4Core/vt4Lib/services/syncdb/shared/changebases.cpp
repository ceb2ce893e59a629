#include "services/syncdb/shared/changebases.h"

#include "shared/sqlstatement.h"
#include "shared/threadstorage.h"

#include <QMutexLocker>

ChangeBases &ChangeBases::instance()
{
    static ChangeBases bases;
    return bases;
}

QString ChangeBases::keyOf(const QString &table, const QString &uuid)
{
    return ThreadStorage::instance()->database().databaseName() + QLatin1Char('\n') + table + QLatin1Char('\n') + uuid;
}

void ChangeBases::note(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change,
                       const QJsonObject &held)
{
    if (uuid.isEmpty() || time <= 0)
        return;
    const QString key = keyOf(table, uuid);
    QMutexLocker locker(&m_lock);
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        found = m_entries.insert(key, Entry{time, {}});
        m_order.enqueue(key);
        while (m_order.size() > kBound)
            m_entries.remove(m_order.dequeue());
        found = m_entries.find(key);
    } else if (found->time > time) {
        return;
    } else if (found->time < time) {
        *found = Entry{time, {}};
    }
    for (auto it = change.constBegin(); it != change.constEnd(); ++it) {
        if (it.key() == QLatin1String("uuid") || found->before.contains(it.key()))
            continue;
        const QJsonValue earlier = held.value(it.key());
        found->before.insert(it.key(), earlier.isUndefined() ? QJsonValue(QJsonValue::Null) : earlier);
    }
}

QJsonObject ChangeBases::before(const QString &table, const QString &uuid, qint64 time, const QJsonObject &record)
{
    const QString key = keyOf(table, uuid);
    QMutexLocker locker(&m_lock);
    const auto found = m_entries.constFind(key);
    if (found == m_entries.cend() || found->time != time)
        return record;
    QJsonObject base = record;
    for (auto it = found->before.constBegin(); it != found->before.constEnd(); ++it) {
        if (base.contains(it.key()))
            base.insert(it.key(), *it);
    }
    return base;
}

bool ChangeBases::holds(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change)
{
    const QString key = keyOf(table, uuid);
    QMutexLocker locker(&m_lock);
    const auto found = m_entries.constFind(key);
    if (found == m_entries.cend() || found->time < time)
        return false;
    if (found->time > time)
        return true;
    for (auto it = change.constBegin(); it != change.constEnd(); ++it) {
        if (it.key() != QLatin1String("uuid") && !found->before.contains(it.key()))
            return false;
    }
    return true;
}

void ChangeBases::noteBeforeWrite(const QString &table, const QString &uuid, qint64 time, const QJsonObject &change)
{
    if (uuid.isEmpty() || time <= 0 || change.isEmpty() || instance().holds(table, uuid, time, change))
        return;
    SqlStatement read(QStringLiteral("SELECT * FROM ") + SqlStatement::quotedName(table) + QStringLiteral(" WHERE uuid = ?"));
    read.bind(0, uuid);
    if (!read.next())
        return;
    const SqlRow row = read.row();
    QJsonObject held;
    for (int c = 0; c < row.columnCount(); ++c) {
        if (change.contains(row.columnName(c)))
            held.insert(row.columnName(c), row.jsonValue(c));
    }
    read.reset();
    instance().note(table, uuid, time, change, held);
}
