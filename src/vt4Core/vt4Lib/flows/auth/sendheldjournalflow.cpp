#include "flows/auth/sendheldjournalflow.h"

#include "flows/auth/removedbflow.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "services/syncdb/vtapiservice.h"

VT_REGISTER_FLOW("send_held_journal", SendHeldJournalFlow)

SendHeldJournalFlow::SendHeldJournalFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args), QStringLiteral("send_held_journal_flow"))
    , m_services(services)
{
}

QFuture<QList<QJSValue>> SendHeldJournalFlow::run()
{
    // The token was taken for this upload alone: nothing else goes out under it.
    if (RemoveDbFlow::sendJournalSignedOut(m_services))
        m_services.pointService->stop();
    return FlowBody::ready({QJSValue(false)});
}
