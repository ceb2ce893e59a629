#pragma once

#include <QJsonObject>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>

namespace Kkt {

// A line of a receipt task; the kind tells which class it is.
class IItem
{
public:
    enum Kind : int {
        Receipt = 0,
        Attribute = 1,
    };

    explicit IItem(int kind)
        : kind(kind)
    {
    }
    virtual ~IItem();

    IItem(const IItem &) = default;
    IItem &operator=(const IItem &) = default;

    int kind;
};

// One position of a receipt. Amounts in kopecks. The marking code travels as scanned
// (group separators kept as U+001D); a driver that needs another form encodes it itself.
class ReceiptItem : public IItem
{
public:
    ReceiptItem()
        : IItem(Receipt)
    {
    }

    // Read by key from a JSON object or a result row; absent keys leave empty texts and zeros.
    void fromRow(const QJsonObject &row);
    void fromRow(const QSqlQuery &row);
    void fromRow(const QSqlRecord &row);

    bool isMarked() const { return !markcode.isEmpty(); }

    int number = 0;
    QString name;
    int priceAmount = 0;
    int totalAmount = 0;
    bool isBulk = false;
    double quantity = 0.0;
    QString markcode;
    int measurementCode = 0;
    QString text;
    QString vat;
    int menuPrice = 0;
    int totalDiscount = 0;
    QString recipeName;
    QString reqId;
    QString reqTimestamp;
    QString clVersion;
    QString clInst;
    int paymentObject = 0;
    // Copied from the receipt: drivers then send the older form of the industry attribute.
    bool isHoReCa = false;
};

// A free attribute line, such as the fiscal sign of the sale a return refers to.
class AttributeItem : public IItem
{
public:
    AttributeItem()
        : IItem(Attribute)
    {
    }

    QString type = QStringLiteral("additionalAttribute");
    QString value;
    bool print = false;
};

// One payment of a receipt: 0 cash, 1 cashless, 2 prepaid, 3 credit, 4 other; kopecks.
struct PaymentItem {
    int type = 0;
    int amount = 0;
};

} // namespace Kkt
