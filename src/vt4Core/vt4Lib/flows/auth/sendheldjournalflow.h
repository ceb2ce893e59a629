#pragma once

#include "flows/iflow.h"

// "send_held_journal": not signed in (the sign-in page), sends the unsent journal of the point
// whose data point.db holds to that point's cloud, as a removal of the data does first
// (RemoveDbFlow::sendJournalSignedOut), and forgets the token it took for it: the sign-in page
// runs it before it warns of what a removal for another point loses, so the warning counts only
// the rows the point did not take. Signed in it does nothing (the sync cycle sends the journal).
// Nothing of a sign-in follows and the page's state stays as it is. Always answers [false]; no
// arguments are read.
class SendHeldJournalFlow : public IFlow
{
public:
    SendHeldJournalFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Ready answer, on the main thread, serving its event loop while the cloud answers.
    QFuture<QList<QJSValue>> run() override;

private:
    AppServices m_services;
};
