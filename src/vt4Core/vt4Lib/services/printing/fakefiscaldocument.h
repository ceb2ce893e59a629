#pragma once

#include "kkt/receiptitem.h"
#include "printing/abstractprintabledocument.h"

#include <QHash>
#include <QStringList>

class AppEnv;

namespace Printing {

// A non-fiscal copy of a sale or return receipt: its lines with their VAT rates, the total,
// the sums by VAT rate, payments and change, cashier, place of settlement, INN and time.
class FakeFiscalDocument : public AbstractPrintableDocument
{
public:
    FakeFiscalDocument(bool isReturn, int number, QString inn, QList<Kkt::ReceiptItem> items,
                       QList<Kkt::PaymentItem> payments, const AppEnv *env);

    // The VAT share of an amount (kopecks) for a VAT key, truncated; the whole amount for
    // "no" and "vat0", 0 for an unknown key. Computed in 64 bits: no total overflows it.
    int sumByVat(const QString &vat, int amount) const;

    // Lays the copy out at once.
    QFuture<void> init() override;

private:
    const AppEnv *m_env;
    QStringList m_vatOrder;
    QHash<QString, QString> m_vatLabels;
    bool m_isReturn;
    int m_number;
    QString m_inn;
    QList<Kkt::ReceiptItem> m_items;
    QList<Kkt::PaymentItem> m_payments;
};

} // namespace Printing
