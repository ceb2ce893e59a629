#pragma once

#include "kkt/tasks.h"
#include "printing/primitive.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QQueue>
#include <QString>

namespace Mitsu {

// Single commands that carry data. Every value is XML-escaped.
class TaskBuilderHelper
{
public:
    static QByteArray setCashier(const QString &name, const QString &inn);
    static QByteArray statusShift(const QString &operation);
    static QByteArray addCash(int amount, bool deposit);
    static QByteArray checkPay(int cash, int cashless);
    static QByteArray markGet(const QByteArray &code);
    static QByteArray markReq(const QByteArray &code, int status);
    static QByteArray markTry(const QByteArray &code);
    static QByteArray markSet(const QByteArray &code, int status);
    // The scanned code's bytes as lower-case hex.
    static QString hex(const QByteArray &code) { return QString::fromLatin1(code.toHex()); }
    // At most six decimal places, never an exponent.
    static QString quantity(double value);
};

// Turns a register task into the tag commands the register runs one after the other.
class TaskBuilder
{
public:
    // A task's commands, or why it cannot go. fiscalPoint is the command that completes the
    // document (-1: none); openIndex the command that opens one the task must not leave open.
    struct Build {
        QQueue<QByteArray> commands;
        int fiscalPoint = -1;
        int openIndex = -1;
        int errorCode = 0;
        QString error;
    };

    TaskBuilder();

    Build build(const QSharedPointer<Kkt::ITask> &task) const;
    QQueue<QByteArray> fromITask(const QSharedPointer<Kkt::ITask> &task, int lineLengthPix = 0) const;

    QQueue<QByteArray> _openShift(const QString &cashier, const QString &inn) const;
    QQueue<QByteArray> _closeShift(const QString &cashier, const QString &inn) const;
    QQueue<QByteArray> _xReport() const;
    QQueue<QByteArray> _cashIn(int amount) const;
    QQueue<QByteArray> _cashOut(int amount) const;
    QQueue<QByteArray> _setDateTime(const QDateTime &when) const;
    QQueue<QByteArray> _openCashDrawer() const;
    Build _sell(const Kkt::BaseSellTask *task) const;
    Build _print(const Kkt::PrintTask &task) const;
    QQueue<QByteArray> buildPrimitivies(const QList<Printing::Primitive *> &primitives, int lineLengthPix = 0) const;
    void appendTableItem(QQueue<QByteArray> &queue, const Printing::Table::Item &item, Printing::Table::Layout layout,
                         int level) const;

    QQueue<QByteArray> beginMarkingCodeValidation(const QByteArray &code, Kkt::ITask::EstimatedKmStatus status,
                                                  bool save) const;
    QQueue<QByteArray> declineMarkingCode() const;
    QQueue<QByteArray> saveResultMarkingCode() const;
    QQueue<QByteArray> _cancelMarkingCodeValidation() const;
    QQueue<QByteArray> _clearMarkingCodeValidationResult() const;
    int estimateStatus(Kkt::PaymentOperation operation) const;

    // One element, and not one that opens a receipt or correction: what a raw task may send.
    static bool isSafeRawCommand(const QByteArray &command);
    static int elementCount(const QByteArray &command);

    static inline const QByteArray cancelCommand = QByteArrayLiteral("<DO CHECK='CANCEL'/>");

private:
    const QByteArray checkBegin = QByteArrayLiteral("<DO CHECK='BEGIN'/>");
    const QByteArray checkEnd = QByteArrayLiteral("<DO CHECK='END'/>");
    const QByteArray checkClose = QByteArrayLiteral("<DO CHECK='CLOSE'/>");
    const QByteArray checkTotal = QByteArrayLiteral("<DO CHECK='TOTAL'/>");
    const QByteArray separatorLine = QByteArrayLiteral("<ADD LINE='0'/>");
    const QByteArray printCommand = QByteArrayLiteral("<PRINT/>");
    const QByteArray textOpen = QByteArrayLiteral("<DO CHECK='TXT'/>");
    const QByteArray textClose = QByteArrayLiteral("<DO CHECK='CLOSE'/>");
    const QByteArray markSave = QByteArrayLiteral("<DO Mark='SAVE'/>");

    QMap<QString, QString> vatCodes;
    QMap<QString, QString> taxationCodes;
    QMap<int, QString> unitCodes;
    QMap<Kkt::ITask::EstimatedKmStatus, int> kmStatusCodes;
    QMap<Kkt::PaymentOperation, QString> operationCodes;
};

} // namespace Mitsu
