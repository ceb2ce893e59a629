// Which receipt-line, discount and shift flows a peer may run on this terminal's core: every
// line and discount flow is built and answers for itself; the shift, cash and report flows stay
// local and are refused unbuilt, as is a name that is no flow.

#include "appcore.h"
#include "shared/appexception.h"
#include "shared/flowresult.h"
#include "shared/threadstorage.h"
#include "testsupport.h"

#include <QPromise>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

class TestCore : public AppCore
{
public:
    using AppCore::AppCore;
    using AppCore::localSyncDBService;

protected:
    void runService() override {}
};

const QString kUnknown = QStringLiteral("Неизвестное действие");

} // namespace

class TestRemoteReceiptFlows : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<TestCore> m_core;

    // The peer road into the core; the answer's message, or "" for a success.
    QString runRemote(const QString &name)
    {
        auto promise = QSharedPointer<QPromise<FlowResult>>::create();
        promise->start();
        Q_EMIT m_core->localSyncDBService.runFlow(name, QJsonObject(), promise);
        const QFuture<FlowResult> future = promise->future();
        if (!waitForFuture(future, 20000))
            return QStringLiteral("timed out");
        QCoreApplication::sendPostedEvents();
        try {
            const FlowResult result = future.result();
            return result.isFailure() ? result.first().toString() : QString();
        } catch (const AppException &e) {
            return e.message();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toLocal8Bit());
        qputenv("XDG_DATA_HOME", m_home.filePath("share").toLocal8Bit());
        QStandardPaths::setTestModeEnabled(true);
        m_core = std::make_unique<TestCore>();
    }
    void cleanupTestCase() { m_core.reset(); }

    void remoteNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("remote");
        for (const char *name :
             {"create_receipt_item", "change_receipt_item_in_work", "receipt_item_status", "up_receipt_item_qty",
              "down_receipt_item_qty", "change_receipt_item_bulk_qty", "change_receipt_item_comment",
              "change_free_price_item", "change_receipt_item_recipe", "change_free_discount_receipt_item",
              "change_discount_receipt_item", "undo_discount_item", "change_free_discount_receipt", "change_discount_receipt",
              "undo_discount_receipt"})
            QTest::newRow(name) << QString::fromLatin1(name) << true;
        for (const char *name : {"open_shift", "close_shift", "open_personal_shift", "close_personal_shift", "print_precheck",
                                 "print_x_report", "print_xreport_kkt_flow", "create_shift_transaction",
                                 "print_warehouse_report_flow", "apply_ready_discount"})
            QTest::newRow(name) << QString::fromLatin1(name) << false;
    }
    // A remote name runs its flow, which answers with its own success or refusal (no current
    // order here, so nothing is written); a local one never gets that far.
    void remoteNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, remote);
        const QString answer = runRemote(name);
        if (remote)
            QVERIFY2(answer != kUnknown && answer != QLatin1String("timed out"), qPrintable(answer));
        else
            QCOMPARE(answer, kUnknown);
        QSqlQuery q(ThreadStorage::instance()->database());
        QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM sync")) && q.next());
        QCOMPARE(q.value(0).toInt(), 0);
    }
};

QTEST_MAIN(TestRemoteReceiptFlows)
#include "tst_remotereceiptflows.moc"
