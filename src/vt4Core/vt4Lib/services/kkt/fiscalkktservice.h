#pragma once

#include "entities/receipt.h"
#include "services/iservice.h"
#include "services/kkt/pendingsales.h"

#include <QFuture>
#include <QJsonObject>
#include <QMutex>
#include <QSet>
#include <QString>

#include <memory>

class AppEnv;
class ICodeCheckService;
class LogicService;
namespace Kkt {
class AbstractService;
}

// The fiscal sale of paid receipts.
class IFiscalKktService : public IService
{
    Q_OBJECT
public:
    using IService::IService;

public Q_SLOTS:
    // Registers the paid receipt as a sale on the register of its legal entity and stores the
    // register's fiscal data. args: "type" (print the earlier sale's sign), "change" (kopecks
    // added to cash), "phone", "email".
    virtual QFuture<void> standardSell(Receipt receipt, QJsonObject args) = 0;
    // Registers a return of baseReceipt quoting receipt's sale. args: "phone", "email",
    // "isCorrection".
    virtual QFuture<void> standardSellReturn(Receipt receipt, Receipt baseReceipt, QJsonObject args) = 0;
};

// A receipt is registered on its register at most once: before a sale is queued it is written
// to the pending sales, and it stays there until its row is stored or the register surely did
// not register it. While it stays, that receipt is not sent again.
class FiscalKktService : public IFiscalKktService
{
    Q_OBJECT
public:
    FiscalKktService(AppEnv *env, Kkt::AbstractService *kkt, ICodeCheckService *codeCheck, LogicService *logic,
                     QObject *parent = nullptr);
    ~FiscalKktService() override;

    // The pending-sales file (default: "pending_sales.json" in the application data folder).
    void setPendingSalesPath(const QString &path);
    Kkt::PendingSales &pendingSales() { return *m_pending; }

    // The operator's answer about a sale whose outcome is unknown, read from the register:
    // sold, with its fiscal data ("kkt_doc_number", "kkt_doc_sign", "kkt_receipt_number",
    // "kkt_total" in kopecks, "kkt_shift_number"): the row is stored; not sold: the entry goes
    // and the receipt may be sold again. Fails with TextException when there is no entry, or
    // with the write's exception.
    QFuture<void> resolvePendingSale(const QString &receiptUuid, bool sold, const QJsonObject &fiscalData = {});

public Q_SLOTS:
    // Stores the rows of pending sales whose register answered but whose row was not stored.
    void run() override;
    void stop() override {}

    QFuture<void> standardSell(Receipt receipt, QJsonObject args) override;
    QFuture<void> standardSellReturn(Receipt receipt, Receipt baseReceipt, QJsonObject args) override;

private:
    struct Sale;
    void sell(Sale &sale);
    // Stores the row of a sale the register registered; the entry goes once it is stored.
    void storeRow(const Kkt::PendingSale &sale);

    AppEnv *m_env;
    Kkt::AbstractService *m_kkt;
    ICodeCheckService *m_codeCheck;
    LogicService *m_logic;
    std::unique_ptr<Kkt::PendingSales> m_pending;
    // Receipts whose sale is under way in this process.
    QMutex m_inFlightLock;
    QSet<QString> m_inFlight;
    // The replay that run() starts: it uses the pending sales, so the service waits for it.
    QFuture<void> m_replay;
};
