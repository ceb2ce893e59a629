/*
 * Runs a change function over a list of menu positions in two passes: the first only checks that
 * each one exists, the second reads, changes and stores them one by one. As each position commits
 * separately, a failure in the second pass leaves the earlier ones committed.
 */
#include "flows/menu/menuflagflow.h"

#include "appenv.h"
#include "entities/menu.h"
#include "flows/flowclock.h"
#include "models/menumodel.h"
#include "models/syncmodel.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

namespace {

Menu readPosition(LogicService *logic, int id)
{
    Menu menu = logic->menu(id).menu().result();
    // An empty record would be written as a row of id 0 with a journal row without a uuid.
    if (menu.id == 0 || menu.uuid.isEmpty())
        throw TextException(QObject::tr("Позиция меню не найдена"), QString());
    return menu;
}

} // namespace

QFuture<QList<QJSValue>> MenuFlagFlow::runPositions(const FlowFailure &failure, QList<int> ids, Change change)
{
    return FlowBody::onPool(
        failure,
        [this, ids = std::move(ids), change = std::move(change)] {
            if (ids.isEmpty())
                return QList<QJSValue>();
            const QSqlDatabase db = ThreadStorage::instance()->database();
            {
                // Used for reading only and never committed; the inner scope ends it before the
                // write transactions begin.
                SqlTransaction check(db);
                for (int id : ids)
                    readPosition(logicService, id);
            }

            const qint64 now = FlowClock::nowSecs();
            // Whatever was committed is announced once, however the call ends.
            SqlTransaction::NoticeBatch announceOnce;
            for (int id : ids) {
                SqlTransaction transaction(db, SqlTransaction::Mode::Immediate);
                // Read again under the write lock: the row may have changed or gone since the
                // check, and a repeated id must see its earlier change.
                Menu menu = readPosition(logicService, id);
                change(menu, now);
                env->syncModel->store(menu).waitForFinished();
                env->menuModel.applyStored(menu);
                transaction.commit();
            }
            // The body opens its own transactions, so the pool frame is told not to wrap it in
            // one.
            return QList<QJSValue>();
        },
        FlowBody::Transaction::None);
}
