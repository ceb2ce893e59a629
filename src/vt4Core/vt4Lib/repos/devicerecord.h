#pragma once

#include "repos/devicerepo.h"
#include "repos/recordkind.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// One row of a device table as the one write path (SyncModel::store) takes it: written through
// DeviceRepo (every value bound) and journalled with its whole JSON. Nothing is announced:
// the device lists change themselves once the write has committed.
struct DeviceRecord
{
    enum class Write {
        Insert, // a new row, or the row of the same uuid replaced (the tables replace on uuid)
        Update, // the existing row of the uuid
    };

    QString table;
    QStringList columns;
    // "(v1, v2, …)" of SQL literals, in the order of columns.
    QString row;
    QString uuid;
    // The journal row's body.
    QJsonObject json;
    Write write = Write::Insert;
};

template <>
struct RecordKind<DeviceRecord>
{
    static constexpr SyncRepo::Table journal = SyncRepo::Table::Sync;
    static QString announced() { return QString(); }
    static void write(const DeviceRecord &record)
    {
        if (record.write == DeviceRecord::Write::Update)
            DeviceRepo::updateRow(record.table, record.columns, record.row, record.uuid).waitForFinished();
        else
            DeviceRepo::insertRows(record.table, record.columns, {record.row}).waitForFinished();
    }
    static void write(const QList<DeviceRecord> &records)
    {
        for (const DeviceRecord &record : records)
            write(record);
    }
    static Sync journalRow(const DeviceRecord &record)
    {
        Sync row;
        row.entity_uuid = record.uuid;
        row.name = record.table;
        row.body = record.json;
        return row;
    }
};
