/*
 * Sets up a temporary database with one register and one paid receipt, brings up the register
 * services on it and sells that receipt through them. start() writes the rows, then builds the
 * environment, the register service and the fiscal service, each of the later ones holding raw
 * pointers to the earlier. sell() and device() work on what start() left, so start() has to
 * succeed first. The literal ids in the SQL, the Receipt and the device lookup must stay in step.
 */
#include "registersale.h"

#include "appenv.h"
#include "entities/receipt.h"
#include "kkt/idevice.h"
#include "models/legalentitymodel.h"
#include "models/usermodel.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/kkt/fiscalkktservice.h"
#include "services/kkt/kktservice.h"
#include "shared/appexception.h"

#include <QJsonDocument>
#include <QSqlQuery>
#include <QThreadPool>
#include <QTest>

RegisterSale::RegisterSale(const QString &type, const QJsonObject &data)
    : m_type(type)
    , m_data(data)
{
}

RegisterSale::~RegisterSale()
{
    // Users go before what they point to: m_fiscal holds m_kkt and m_env, m_kkt holds m_env. The
    // wait comes before m_env goes, so work still on the global pool ends while the environment
    // exists.
    m_fiscal.reset();
    m_kkt.reset();
    QThreadPool::globalInstance()->waitForDone();
    m_env.reset();
}

bool RegisterSale::start()
{
    if (!CumulativeMigration().up(m_db.db()))
        return false;
    // The rows hang together by these ids: the register's legal entity 7 is 'le-1' of the receipt,
    // and the two lines of 500 make up the card payment of 1000.
    if (!m_db.execAll({
            QStringLiteral("INSERT INTO legal_entity (id, uuid, name) VALUES (7, 'le-1', 'ООО Вантаро')"),
            QStringLiteral("INSERT INTO user_general (id, firstname, lastname, is_active) VALUES (1, 'Иван', 'Петров', 1)"),
            QStringLiteral("INSERT INTO payment_type (id, type, name, icon) VALUES (1, 'cash', 'Наличные', ''),"
                           " (2, 'card', 'Карта', '')"),
            QStringLiteral("INSERT INTO menu (id, uuid, name, price, is_bulk, is_active, is_free_price, sort_position,"
                           " created_at, updated_at) VALUES (1, 'm1', 'Чай', 500, 0, 1, 0, 0, 0, 0),"
                           " (3, 'm3', 'Вода', 500, 0, 1, 0, 0, 0, 0)"),
            QStringLiteral("INSERT INTO `order` (uuid, number) VALUES ('o-1', '17')"),
            QStringLiteral("INSERT INTO receipt (uuid, shift_uuid, order_uuid, legal_entity_uuid, taxation, is_paid)"
                           " VALUES ('r-1', 's-1', 'o-1', 'le-1', 'osn', 1)"),
            QStringLiteral("INSERT INTO receipt_item (uuid, receipt_uuid, menu_id, price, quantity, total,"
                           " discount_amount, discount_receipt, markcode, created_at) VALUES"
                           " ('r-1-a', 'r-1', 1, 500, 1, 500, 0, 0, NULL, 1),"
                           " ('r-1-b', 'r-1', 3, 500, 1, 500, 0, 0, 'code-1', 2)"),
            QStringLiteral("INSERT INTO receipt_payment (uuid, payment_type_id, receipt_uuid, amount) VALUES"
                           " ('r-1-p1', 2, 'r-1', 1000)"),
        }))
        return false;
    // Type and settings come from the caller, so they are bound; quotes in the JSON cannot break
    // the statement.
    QSqlQuery insert(m_db.db());
    insert.prepare(QStringLiteral("INSERT INTO kkt (uuid, type, name, data, legal_entity_id, created_at, updated_at)"
                                  " VALUES ('kkt-1', ?, 'Касса', ?, 7, 1, 1)"));
    insert.addBindValue(m_type);
    insert.addBindValue(QString::fromUtf8(QJsonDocument(m_data).toJson(QJsonDocument::Compact)));
    if (!insert.exec())
        return false;

    m_env = std::make_unique<AppEnv>();
    User cashier;
    cashier.id = 1;
    cashier.lastname = QStringLiteral("Петров");
    cashier.firstname = QStringLiteral("Иван");
    m_env->user.set(cashier);
    // Both models are loaded from the rows above before the register service starts.
    if (!waitForFuture(m_env->legalEntityModel.update()) || !waitForFuture(m_env->userModel.update()))
        return false;
    m_kkt = std::make_unique<Kkt::Service>(m_env.get());
    m_kkt->run();
    // The event loop keeps turning during the wait, up to 30 seconds, so queued results of the
    // load can arrive.
    if (!QTest::qWaitFor([this] { return m_kkt->kktCount() == 1; }, 30000))
        return false;
    m_fiscal = std::make_unique<FiscalKktService>(m_env.get(), m_kkt.get(), nullptr, nullptr);
    // Kept in the temporary directory, so it is removed with this object.
    m_fiscal->setPendingSalesPath(m_dir.filePath(QStringLiteral("pending.json")));
    return device() != nullptr;
}

Kkt::IDevice *RegisterSale::device() const
{
    return m_kkt ? m_kkt->getKktFactory()->byUuid(QStringLiteral("kkt-1")) : nullptr;
}

QString RegisterSale::sell()
{
    Receipt receipt;
    receipt.uuid = QStringLiteral("r-1");
    receipt.legal_entity_uuid = QStringLiteral("le-1");
    receipt.taxation = QStringLiteral("osn");
    receipt.order_uuid = QStringLiteral("o-1");
    QFuture<void> sold = m_fiscal->standardSell(receipt, {{QStringLiteral("change"), 0}});
    if (!waitForFuture(sold, 60000))
        return QStringLiteral("no answer");
    // waitForFinished() rethrows what the sale's future holds. An AppException without text
    // becomes "failed", because an empty string means success here.
    try {
        sold.waitForFinished();
    } catch (const AppException &e) {
        return e.message().isEmpty() ? QStringLiteral("failed") : e.message();
    }
    return QString();
}
