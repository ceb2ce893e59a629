#pragma once

#include "kkt/kktsellresult.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>

#include <optional>

namespace Kkt {

// A sale sent to a register whose outcome is not settled yet. Written before the sale is
// queued, so that a program stopped mid-sale still knows the register may hold the document.
struct PendingSale {
    QString receiptUuid;
    QString rowType; // the receipt_fiscal type the sale writes
    QString kktUuid;
    qint64 total = 0; // kopecks of the lines sent
    qint64 createdAt = 0; // Unix seconds
    // The register's answer, once there is one.
    bool answered = false;
    int errorCode = 0;
    QString errorText;
    QJsonObject answer;
    // The fiscal data read from a successful answer whose row is not stored yet.
    std::optional<KktSellResult> parsed;

    QJsonObject toJson() const;
    static PendingSale fromJson(const QJsonObject &json);
};

// The pending sales of this terminal, kept in one JSON file that is replaced atomically on
// every change. Any thread; every call reads and writes the file under one lock.
class PendingSales
{
public:
    explicit PendingSales(QString path);

    QString path() const { return m_path; }
    QList<PendingSale> all() const;
    std::optional<PendingSale> find(const QString &receiptUuid) const;
    // Adds or replaces the entry of the receipt. Throws TextException when the file cannot be
    // written: a sale without its entry is not sent.
    void put(const PendingSale &sale);
    // Throws TextException when the file cannot be written.
    void remove(const QString &receiptUuid);

private:
    QList<PendingSale> read() const;
    void write(const QList<PendingSale> &sales) const;

    QString m_path;
    mutable QMutex m_mutex;
};

} // namespace Kkt
