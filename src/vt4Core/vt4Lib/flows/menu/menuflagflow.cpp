#include "flows/menu/menuflagflow.h"

#include "appenv.h"
#include "entities/menu.h"
#include "flows/flowclock.h"
#include "repos/entityrepo.h"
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
                SqlTransaction check(db);
                for (int id : ids)
                    readPosition(logicService, id);
            }

            const qint64 now = FlowClock::nowSecs();
            QList<Menu> committed;
            // Whatever was committed reaches the model and is announced, however the call ends.
            const auto publish = [this, &committed] {
                if (committed.isEmpty())
                    return;
                env->menuModel.applyStored(committed);
                env->notifyTablesChanged<Menu>();
            };
            try {
                for (int id : ids) {
                    SqlTransaction transaction(db, SqlTransaction::Mode::Immediate);
                    Menu menu = readPosition(logicService, id);
                    change(menu, now);
                    EntityRepo::insert(menu).waitForFinished();
                    env->syncModel->insert(menu).waitForFinished();
                    transaction.commit();
                    committed.append(menu);
                }
            } catch (const AppException &) {
                publish();
                throw;
            }
            publish();
            return QList<QJSValue>();
        },
        FlowBody::Transaction::None);
}
