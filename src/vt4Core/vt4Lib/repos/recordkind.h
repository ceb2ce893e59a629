#pragma once

#include "entities/baseentity.h"
#include "entities/sync.h"
#include "repos/entityrepo.h"
#include "repos/syncrepo.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <concepts>

// How the one write path (SyncModel::store) handles one kind of record. A specialisation
// gives, all at once on the calling thread's connection (inside the open transaction):
//
//   static constexpr SyncRepo::Table journal;        // the journal table of its rows
//   static QString announced();                      // the table to announce; empty: none
//   static void write(const T &record);              // its row(s); throws DBException
//   static void write(const QList<T> &records);      // the same for a list, in list order
//   static Sync journalRow(const T &record);         // entity_uuid, name and body of its
//                                                    // journal row, and updated_at when the
//                                                    // record has its own time (0: now); the
//                                                    // rest is the journal's
//
// To let store() take another kind of row, add a specialisation beside its repository (see
// the two below); store() needs nothing else.
template <typename T>
struct RecordKind
{
};

template <typename T>
concept ReflectiveRecord = (std::derived_from<T, SyncEntityV2> || std::derived_from<T, SyncEntityV3>)
    && requires(const T &record) {
           { T::staticTableName } -> std::convertible_to<QString>;
           { record.changedToJson() } -> std::convertible_to<QJsonObject>;
       };

// The reflective records: rows through EntityRepo (replacing the stored row of their key),
// journal rows in `sync` carrying the changed fields, their own table announced.
template <ReflectiveRecord T>
struct RecordKind<T>
{
    static constexpr SyncRepo::Table journal = SyncRepo::Table::Sync;
    static QString announced() { return T::staticTableName; }
    static void write(const T &record) { EntityRepo::insert(record).waitForFinished(); }
    static void write(const QList<T> &records) { EntityRepo::insert(records).waitForFinished(); }
    static Sync journalRow(const T &record)
    {
        Sync row;
        row.entity_uuid = record.uuid;
        row.name = record.tableName();
        row.body = record.changedToJson();
        return row;
    }
};

// A document for one of the cloud's REST resources (the warehouse documents): no local row
// and no announcement; its journal row in `http_sync` carries it whole.
struct CloudDocument
{
    // The document's uuid (the journal row's entity_uuid).
    QString uuid;
    // The cloud table it belongs to (the journal row's name).
    QString resource;
    // The document with its "type_operation".
    QJsonObject body;
    // Unix seconds of the change; 0: when it is journalled.
    qint64 updatedAt = 0;
};

template <>
struct RecordKind<CloudDocument>
{
    static constexpr SyncRepo::Table journal = SyncRepo::Table::HttpSync;
    static QString announced() { return QString(); }
    static void write(const CloudDocument &) {}
    static void write(const QList<CloudDocument> &) {}
    static Sync journalRow(const CloudDocument &document)
    {
        Sync row;
        row.entity_uuid = document.uuid;
        row.name = document.resource;
        row.body = document.body;
        row.updated_at = document.updatedAt;
        return row;
    }
};

// A record, or a list of records of one kind, that store() takes as one argument.
template <typename T>
concept StoredRecord = requires {
    { RecordKind<T>::journal } -> std::convertible_to<SyncRepo::Table>;
};

template <typename B>
struct StoreBatchOf
{
    using Record = B;
};
template <typename T>
struct StoreBatchOf<QList<T>>
{
    using Record = T;
};

template <typename B>
concept StoreBatch = StoredRecord<typename StoreBatchOf<B>::Record>;
