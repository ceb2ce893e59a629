#pragma once

#include "flows/iflow.h"

// "remove_db": wipes the terminal's local state so it can start again from empty databases.
//
// On the calling thread, in order: the local-network sync stops, so no other terminal's change
// is taken any more; while signed in, whatever the point's online state, the journal is sent to
// the cloud (within the cloud sync's bound, serving the event loop), other terminals' changes
// that this one journalled for the cloud included. Not signed in (the sign-in page), with unsent
// journal rows, the point whose data point.db holds (its `config` row "domain") is asked for a
// token as this terminal asks at a start, without a login (VTApiService::requestOwnToken); once
// it gives one the journal goes to that point the same way, and a point that refuses or does not
// answer gets nothing. Then the cloud sync and the log upload stop;
// logs.db and then point.db are emptied, each in one write-locked transaction (point.db gets
// the current schema with every step recorded; the log line "[FLOW][REMOVEDB] status=ok
// unsent-journal-rows=N" counts the journal rows of both tables that were never sent and are
// lost with it, counted from the rows); the cloud is told that this terminal stops
// syncing; every held service stops, which signs the point out (the cloud client forgets its
// tokens and domain); the environment is reset, which lets go of the sign-in's domain and host;
// the log, database and configuration services and the two access services run again. Answers
// [false]. The terminal then stays signed out (no cloud exchange, no local network) until the
// next login, a first login in every part: it asks the typed domain to register the terminal
// (which keeps its uuid) and then exchanges with that point only.
//
// A database that cannot be emptied is left exactly as it was, the terminal goes on signed in
// with what was stopped running again (local network, cloud sync, log upload), a token asked
// for without a sign-in forgotten, the database service's failure message is shown and the
// answer is [message, description]. No arguments are read.
class RemoveDbFlow : public IFlow
{
public:
    RemoveDbFlow(AppEnv *env, AppServices services, QJsonObject args);

    QFuture<QList<QJSValue>> run() override;

    // Not signed in (the sign-in page), with unsent journal rows (asked of the rows, never of
    // the count the file keeps; as is whether the point took them all): asks the point whose data
    // point.db holds for a token of this terminal's own and, once it gives one, sends it the
    // journal as a signed-in removal does, serving the event loop (on the main thread). The
    // cloud sync is left stopped: nothing of a sign-in starts. Its log line "[FLOW][REMOVEDB]
    // op=send-journal" ends "status=ok unsent-journal-rows=0" once the point took every row;
    // otherwise "status=error msg=..." and "unsent-journal-rows=N", the rows left. A refusal of
    // the cloud is named by what the cloud answered (its message, "http=" and "code="), the
    // program's text for it as "desc=". True once the token was asked for: the point client
    // may hold it until its stop().
    static bool sendJournalSignedOut(const AppServices &services);

private:
    // Empties both databases; the reason of a failure, empty when both were emptied.
    QString emptyDatabases();
    // Runs each service, leaving a failure to the service's own report.
    static void runEach(const QList<IService *> &services);
    void restart();

    AppServices m_services;
};
