#pragma once

#include "kkt/receiptitem.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QSharedPointer>
#include <QString>

namespace Printing {
class AbstractPrintableDocument;
class Primitive;
} // namespace Printing

namespace Kkt {

// Everything a register is asked to do. Held through QSharedPointer<ITask>: the register
// keys its status handlers by the task object. Drivers switch on the type code.
class ITask
{
public:
    enum Type : int {
        OpenShift = 0,
        CloseShift = 1,
        CashIn = 2,
        CashOut = 3,
        XReport = 4,
        SyncDateTime = 5,
        OpenCashDraw = 6,
        Print = 7,
        Sell = 8,
        CheckMarkCode = 10,
        AcceptMarkCodes = 11,
        ClearMarkCodeResult = 12,
        CancelMarkCodeValidation = 13,
        Custom = 14,
    };

    // What a marked item is expected to be after the receipt.
    enum EstimatedKmStatus : int {
        itemPieceSold = 0,
        itemDryForSale = 1,
        itemPieceReturn = 2,
        itemDryReturn = 3,
        itemPieceForSale = 4,
        itemDrySold = 5,
        itemStatusUnchanged = 6,
    };

    ITask(int type, bool journaled);
    virtual ~ITask();
    ITask(const ITask &) = delete;
    ITask &operator=(const ITask &) = delete;

    virtual QString getNameTask() const = 0;
    // A task whose unanswered outcome may still have been registered (a fiscal document):
    // an answer lost in flight marks it "outcome unknown", never "not done".
    virtual bool isFiscalDocument() const;

    QString operatorName;
    QString operatorVatin;
    int type;
    bool journaled;
};

class OpenShiftTask : public ITask
{
public:
    OpenShiftTask() : ITask(OpenShift, true) {}
    QString getNameTask() const override { return QStringLiteral("OpenShift"); }
};

class CloseShiftTask : public ITask
{
public:
    CloseShiftTask() : ITask(CloseShift, true) {}
    QString getNameTask() const override { return QStringLiteral("CloseShift"); }
};

class CashInTask : public ITask
{
public:
    explicit CashInTask(int amount = 0) : ITask(CashIn, true), amount(amount) {}
    QString getNameTask() const override { return QStringLiteral("CashIn"); }
    int amount; // kopecks
};

class CashOutTask : public ITask
{
public:
    explicit CashOutTask(int amount = 0) : ITask(CashOut, true), amount(amount) {}
    QString getNameTask() const override { return QStringLiteral("CashOut"); }
    int amount; // kopecks
};

class XReportTask : public ITask
{
public:
    XReportTask() : ITask(XReport, true) {}
    QString getNameTask() const override { return QStringLiteral("XReport"); }
};

// The driver takes the terminal's clock when it builds the command.
class SyncDataTimeTask : public ITask
{
public:
    SyncDataTimeTask() : ITask(SyncDateTime, true) {}
    QString getNameTask() const override { return QStringLiteral("SyncDataTime"); }
};

class OpenCashDrawTask : public ITask
{
public:
    OpenCashDrawTask() : ITask(OpenCashDraw, true) {}
    QString getNameTask() const override { return QStringLiteral("OpenCashDraw"); }
};

// A non-fiscal document: sent as text and line elements (asJson 1) or as one picture of
// width pixels (asJson 0).
class PrintTask : public ITask
{
public:
    PrintTask(QSharedPointer<Printing::AbstractPrintableDocument> document = {}, int width = 0, int asJson = 0);
    ~PrintTask() override;
    QString getNameTask() const override { return QStringLiteral("Print"); }

    QSharedPointer<Printing::AbstractPrintableDocument> document;
    int width;
    int asJson;
};

// A complete vendor request sent unchanged; drivers build their status requests this way.
class CustomTask : public ITask
{
public:
    explicit CustomTask(QString name = {}, QJsonValue body = {}, bool journaled = false);
    QString getNameTask() const override;

    QString name;
    QJsonValue body;
};

// One marking code to check, as its scanned UTF-8 bytes.
class CheckMarkCodeTask : public ITask
{
public:
    CheckMarkCodeTask(QByteArray markCode = {}, EstimatedKmStatus status = itemPieceSold);
    QString getNameTask() const override { return QStringLiteral("CheckMarkCode"); }
    bool isFiscalDocument() const override { return false; }

    QByteArray markCode;
    EstimatedKmStatus status;
};

class AcceptMarkCodesTask : public ITask
{
public:
    AcceptMarkCodesTask(QList<QByteArray> markCodes = {}, EstimatedKmStatus status = itemPieceSold);
    QString getNameTask() const override { return QStringLiteral("AcceptMarkCodes"); }
    bool isFiscalDocument() const override { return false; }

    QList<QByteArray> markCodes;
    EstimatedKmStatus status;
};

// The operation a driver derives from the kind text and the correction flag.
enum PaymentOperation : int {
    sell = 0,
    buy = 1,
    sellReturn = 2,
    buyReturn = 3,
    sellCorrection = 4,
    buyCorrection = 5,
    sellReturnCorrection = 6,
    buyReturnCorrection = 7,
};

// A sale, return or correction receipt. Owns its lines and print elements; move-only.
class BaseSellTask : public ITask
{
public:
    static const QString TYPE_FULL;
    static const QString TYPE_RETURN;
    static const QString TYPE_BUY;
    static const QString TYPE_BUY_RETURN;

    BaseSellTask();
    ~BaseSellTask() override;
    BaseSellTask(BaseSellTask &&other) noexcept;
    BaseSellTask &operator=(BaseSellTask &&other) noexcept;

    QString getNameTask() const override;
    PaymentOperation operation() const;
    // The receipt lines' totals in kopecks (attribute lines add nothing).
    qint64 itemsTotal() const;

    QString operationType = TYPE_FULL;
    bool correction = false;
    QString taxation;
    QString clientEmail;
    // Sent in place of the e-mail when set.
    QString clientPhone;
    QString correctionType;
    QString correctionBaseNumber;
    qint64 correctionBaseDate = 0; // Unix seconds; 0: today
    QList<PaymentItem> payments;
    QList<IItem *> items;
    bool printAttribute = false;
    // A paper receipt is wanted; drivers send "electronically" as its negation.
    bool print = true;
    QList<Printing::Primitive *> primitivesBefore;
    QList<Printing::Primitive *> primitivesAfter;

private:
    void release();
};

} // namespace Kkt
