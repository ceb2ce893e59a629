#pragma once

#include "flows/iflow.h"

// "remove_db": wipes the terminal's local state so it can start again from empty databases.
//
// On the calling thread, in order: the local-network sync stops, so no other terminal's change
// is taken any more; while the cloud answers, the journal is sent to it (within the cloud
// sync's bound, serving the event loop), other terminals' changes that this one journalled
// for the cloud included; every held service stops (the cloud sync waits for a
// running sync); logs.db and then point.db are emptied, each in one write-locked transaction
// (point.db gets the current schema with every step recorded); the environment is reset; the
// cloud is told that this terminal stops syncing; the log, database and configuration
// services and the two access services run again. Answers [false].
//
// A database that cannot be emptied is left exactly as it was, the later steps are skipped
// but the restart, the database service's failure message is shown and the answer is
// [message, description]. No arguments are read.
class RemoveDbFlow : public IFlow
{
public:
    RemoveDbFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

private:
    // Empties both databases; the reason of a failure, empty when both were emptied.
    QString emptyDatabases();
    void restart();

    AppServices m_services;
};
