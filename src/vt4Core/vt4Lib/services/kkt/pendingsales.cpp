/*
 * Keeps sales with an unsettled outcome as a JSON array in one file. Nothing is cached: each
 * public operation takes the mutex, reads the whole file and, for a change, writes the whole list
 * back. The receipt uuid is the key, and put() keeps one entry for it. PendingSale converts itself
 * to and from JSON, leaving out the parts that do not exist yet.
 */
#include "services/kkt/pendingsales.h"

#include "kktPrintingShared/appexception.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>

namespace Kkt {

QJsonObject PendingSale::toJson() const
{
    QJsonObject json{
        {QStringLiteral("receipt_uuid"), receiptUuid},
        {QStringLiteral("row_type"), rowType},
        {QStringLiteral("kkt_uuid"), kktUuid},
        {QStringLiteral("total"), total},
        {QStringLiteral("created_at"), createdAt},
        {QStringLiteral("answered"), answered},
    };
    // The error fields and the answer have meaning only once the register has replied, so an
    // unanswered sale is stored without them and fromJson() gives them their defaults.
    if (answered) {
        json.insert(QStringLiteral("error_code"), errorCode);
        json.insert(QStringLiteral("error_text"), errorText);
        json.insert(QStringLiteral("answer"), answer);
    }
    // The key is written only when the optional holds a value; its absence is how fromJson() knows
    // that no fiscal data was read.
    if (parsed) {
        json.insert(QStringLiteral("parsed"), QJsonObject{
                                                  {QStringLiteral("date_time"), parsed->dateTime},
                                                  {QStringLiteral("document_number"), parsed->documentNumber},
                                                  {QStringLiteral("document_sign"), parsed->documentSign},
                                                  {QStringLiteral("receipt_number"), parsed->receiptNumber},
                                                  {QStringLiteral("total"), parsed->total},
                                                  {QStringLiteral("shift_number"), parsed->shiftNumber},
                                              });
    }
    return json;
}

// Missing or wrongly typed keys do not fail: they become empty strings, zeros, false or an empty
// object. Both money and time use toInteger(), which keeps the full 64-bit value where toInt()
// would not.
PendingSale PendingSale::fromJson(const QJsonObject &json)
{
    PendingSale sale;
    sale.receiptUuid = json.value(QLatin1String("receipt_uuid")).toString();
    sale.rowType = json.value(QLatin1String("row_type")).toString();
    sale.kktUuid = json.value(QLatin1String("kkt_uuid")).toString();
    sale.total = json.value(QLatin1String("total")).toInteger();
    sale.createdAt = json.value(QLatin1String("created_at")).toInteger();
    sale.answered = json.value(QLatin1String("answered")).toBool();
    sale.errorCode = json.value(QLatin1String("error_code")).toInt();
    sale.errorText = json.value(QLatin1String("error_text")).toString();
    sale.answer = json.value(QLatin1String("answer")).toObject();
    // Testing for an object keeps "no fiscal data" apart from fiscal data whose fields are all
    // zero; without the test every sale would come back with parsed set.
    if (json.value(QLatin1String("parsed")).isObject()) {
        const QJsonObject parsed = json.value(QLatin1String("parsed")).toObject();
        KktSellResult result;
        result.dateTime = parsed.value(QLatin1String("date_time")).toInteger();
        result.documentNumber = parsed.value(QLatin1String("document_number")).toInt();
        result.documentSign = parsed.value(QLatin1String("document_sign")).toString();
        result.receiptNumber = parsed.value(QLatin1String("receipt_number")).toInt();
        result.total = parsed.value(QLatin1String("total")).toDouble();
        result.shiftNumber = parsed.value(QLatin1String("shift_number")).toInt();
        sale.parsed = result;
    }
    return sale;
}

PendingSales::PendingSales(QString path) : m_path(std::move(path)) {}

// The public methods take the lock and the private read() and write() do not. QMutex is not
// recursive, so a public method that called another one here would deadlock.
QList<PendingSale> PendingSales::all() const
{
    QMutexLocker lock(&m_mutex);
    return read();
}

std::optional<PendingSale> PendingSales::find(const QString &receiptUuid) const
{
    QMutexLocker lock(&m_mutex);
    for (const PendingSale &sale : read()) {
        if (sale.receiptUuid == receiptUuid)
            return sale;
    }
    return std::nullopt;
}

// The lock covers both the read and the write; releasing it in between would let another thread's
// change be lost. The receipt uuid must not be empty, since read() drops such entries.
void PendingSales::put(const PendingSale &sale)
{
    QMutexLocker lock(&m_mutex);
    QList<PendingSale> sales = read();
    // The old entry is removed and the new one appended, so an updated sale moves to the end of
    // the list.
    sales.removeIf([&sale](const PendingSale &held) { return held.receiptUuid == sale.receiptUuid; });
    sales.append(sale);
    write(sales);
}

void PendingSales::remove(const QString &receiptUuid)
{
    QMutexLocker lock(&m_mutex);
    QList<PendingSale> sales = read();
    // Without a matching entry the file is not rewritten, so removing an unknown receipt cannot
    // throw.
    if (sales.removeIf([&receiptUuid](const PendingSale &held) { return held.receiptUuid == receiptUuid; }) == 0)
        return;
    write(sales);
}

QList<PendingSale> PendingSales::read() const
{
    QFile file(m_path);
    // A file that does not exist yet, as before the first put(), counts as an empty list.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // An unreadable file keeps no entry of ours: it was never written by write().
    QList<PendingSale> sales;
    for (const QJsonValue &value : QJsonDocument::fromJson(file.readAll()).array()) {
        // An array element that is not an object turns into an empty one here, gets an empty uuid
        // and is skipped by the next test.
        PendingSale sale = PendingSale::fromJson(value.toObject());
        if (!sale.receiptUuid.isEmpty())
            sales.append(sale);
    }
    return sales;
}

void PendingSales::write(const QList<PendingSale> &sales) const
{
    QJsonArray array;
    for (const PendingSale &sale : sales)
        array.append(sale.toJson());
    // The result is not checked because a missing directory makes the open below fail, which is
    // reported there.
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSaveFile file(m_path);
    // The order matters: access is narrowed to the owner before any data is written, and commit()
    // comes last because only it replaces the old file. If an earlier step fails, the QSaveFile is
    // destroyed uncommitted and the previous list stays on disk.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(array).toJson(QJsonDocument::Compact)) < 0
        || !file.commit()) {
        throw TextException(QCoreApplication::translate("Kkt::PendingSales", "Не удалось сохранить продажу на ККТ"),
                            file.errorString());
    }
}

} // namespace Kkt
