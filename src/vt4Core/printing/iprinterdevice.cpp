/*
 * Converts a printer's record between its members, an SQL row and a JSON object, and decides which
 * documents the printer takes. The settings constructor turns the flags into bits of m_docTypes
 * and fills m_departments, and canHandleDocument() later tests a document against these two.
 * Loading a record through fromRow() or fromJson() recomputes neither, so new flags take effect
 * only in a printer built from the new settings. In the numeric members 0 stands for unset, which
 * is how NULL and JSON null are read back.
 */
#include "iprinterdevice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace Printing {

namespace {

// Both constructors start from this bit and OR further kinds onto it, so a printer without a
// single flag still takes documents of this type.
const DocTypes everyPrinter = DocTypes::fromInt(0x01);

// Doubles the quotes before adding the outer pair; the other order would double the delimiters
// too. O'Neil becomes 'O''Neil'.
QString quoted(const QString &text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString indentedJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

// The inverse of rowValue(qint64): NULL becomes 0. A column the query lacks also gives 0, because
// value() then returns an invalid variant, which counts as null.
qint64 columnInteger(const QSqlQuery &query, const QString &column)
{
    const QVariant value = query.value(column);
    return value.isNull() ? 0 : value.toLongLong();
}

} // namespace

const QString IPrinterDevice::staticTableName = QStringLiteral("printer");

IPrinterDevice::IPrinterDevice(QObject *parent)
    : QObject(parent)
    , m_docTypes(everyPrinter)
{
}

IPrinterDevice::IPrinterDevice(const QJsonObject &settings, QObject *parent)
    : QObject(parent)
    , type(settings.value(QStringLiteral("type")).toString())
    , name(settings.value(QStringLiteral("name")).toString())
    , data(settings)
    , m_docTypes(everyPrinter)
{
    // A missing key, a number such as 1 or the text "true" all read as false; only a JSON true
    // sets the flag.
    auto flag = [&settings](const char *key) { return settings.value(QLatin1String(key)).toBool(false); };
    if (flag("for_predcheck"))
        m_docTypes |= Predcheck;
    if (flag("for_department")) {
        m_docTypes |= Department;
        // The ids are read only under the department flag. Duplicates collapse in the set, so [3,
        // 3, 7] gives {3, 7}, and an entry that is not a whole JSON number becomes 0. A missing or
        // empty list leaves the set empty, and the printer then refuses every department ticket.
        const QJsonArray ids = settings.value(QStringLiteral("dapartment_ids")).toArray();
        for (const QJsonValue &id : ids)
            m_departments.insert(id.toInt());
    }
    if (flag("for_x_report"))
        m_docTypes |= XReport;
    if (flag("for_acquring"))
        m_docTypes |= Acquiring;
    if (flag("for_fake_fiscal"))
        m_docTypes |= FakeFiscal;
    if (flag("for_egais"))
        m_docTypes |= Egais;
}

IPrinterDevice::~IPrinterDevice() = default;

// --- Record ---

QStringList IPrinterDevice::columns()
{
    // The order must match the values in toRow(), which carry no column names of their own.
    return {QStringLiteral("uuid"),       QStringLiteral("terminal_user_id"), QStringLiteral("type"),
            QStringLiteral("name"),       QStringLiteral("data"),             QStringLiteral("created_at"),
            QStringLiteral("updated_at"), QStringLiteral("deleted_at")};
}

QString IPrinterDevice::toRow() const
{
    // Here terminal_user_id and deleted_at turn 0 into NULL, while the two other times are written
    // as plain numbers, 0 included. Empty texts become '' and not NULL, since they go through
    // quoted() directly.
    const QStringList values{quoted(uuid),
                             rowValue(qint64(terminal_user_id)),
                             quoted(type),
                             quoted(name),
                             quoted(indentedJson(data)),
                             QString::number(created_at),
                             QString::number(updated_at),
                             rowValue(deleted_at)};
    return QLatin1Char('(') + values.join(QLatin1String(", ")) + QLatin1Char(')');
}

// The query must already stand on a row. Columns are found by name, so their order in the SELECT
// does not matter.
void IPrinterDevice::fromRow(const QSqlQuery &query)
{
    uuid = query.value(QStringLiteral("uuid")).toString();
    terminal_user_id = int(columnInteger(query, QStringLiteral("terminal_user_id")));
    type = query.value(QStringLiteral("type")).toString();
    name = query.value(QStringLiteral("name")).toString();
    // Text that is not a JSON object yields an empty object, with no error reported.
    data = QJsonDocument::fromJson(query.value(QStringLiteral("data")).toString().toUtf8()).object();
    created_at = columnInteger(query, QStringLiteral("created_at"));
    updated_at = columnInteger(query, QStringLiteral("updated_at"));
    deleted_at = columnInteger(query, QStringLiteral("deleted_at"));
}

QJsonObject IPrinterDevice::toJson() const
{
    return QJsonObject{
        {QStringLiteral("uuid"), uuid},
        {QStringLiteral("terminal_user_id"), jsonValue(qint64(terminal_user_id))},
        {QStringLiteral("type"), type},
        {QStringLiteral("name"), name},
        {QStringLiteral("data"), indentedJson(data)},
        {QStringLiteral("created_at"), jsonValue(created_at)},
        {QStringLiteral("updated_at"), jsonValue(updated_at)},
        {QStringLiteral("deleted_at"), jsonValue(deleted_at)},
    };
}

// Replaces the whole record instead of merging: a key absent from json resets its member to empty
// or 0.
void IPrinterDevice::fromJson(const QJsonObject &json)
{
    uuid = json.value(QStringLiteral("uuid")).toString();
    terminal_user_id = json.value(QStringLiteral("terminal_user_id")).toInt();
    type = json.value(QStringLiteral("type")).toString();
    name = json.value(QStringLiteral("name")).toString();
    // toJson writes the settings as text; peers may send either form.
    const QJsonValue settings = json.value(QStringLiteral("data"));
    data = settings.isString() ? QJsonDocument::fromJson(settings.toString().toUtf8()).object() : settings.toObject();
    created_at = json.value(QStringLiteral("created_at")).toInteger();
    updated_at = json.value(QStringLiteral("updated_at")).toInteger();
    deleted_at = json.value(QStringLiteral("deleted_at")).toInteger();
}

// Zero cannot be stored through this overload, so use it only for columns where 0 means unset.
QString IPrinterDevice::rowValue(qint64 value)
{
    return value == 0 ? QStringLiteral("NULL") : QString::number(value);
}

QString IPrinterDevice::rowValue(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("NULL") : quoted(value);
}

QJsonValue IPrinterDevice::jsonValue(qint64 value)
{
    return value == 0 ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

QJsonValue IPrinterDevice::jsonValue(const QString &value)
{
    return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
}

// --- Document kinds ---

bool IPrinterDevice::docTypeBitCheck(DocType docType) const
{
    // Comparing with the full type, not just with nonzero, demands every bit: a mask of 0x05
    // accepts 0x04 but refuses 0x06, because only 0x04 of it is held.
    return (m_docTypes.toInt() & int(docType)) == int(docType);
}

bool IPrinterDevice::canHandleDocument(const QSharedPointer<AbstractPrintableDocument> &doc) const
{
    // The null test must come first, as the rest dereferences doc.
    if (!doc || !docTypeBitCheck(doc->type))
        return false;
    // The department matters only when the type equals Department exactly. With departments {3,
    // 7}, a ticket for 5 is refused.
    return doc->type != Department || m_departments.contains(doc->departmentId);
}

// Replaces the whole mask, the starting bit included, unless docType contains it. The departments
// stay as they are.
void IPrinterDevice::setDocType(const DocType &docType)
{
    m_docTypes = DocTypes::fromInt(int(docType));
}

// Adds bits and removes none. Adding Department here brings no department ids, so tickets still
// depend on the ids read by the settings constructor.
void IPrinterDevice::addDocType(const DocTypes &types)
{
    m_docTypes |= types;
}

// --- Actions ---

int IPrinterDevice::actionFromString(const QString &actionName)
{
    return actionName == QLatin1String("cashdrawer") ? CashDrawer : 0;
}

// Asks the virtual actions() at each call, so the answer follows whatever the concrete printer
// reports at that moment.
QJsonObject IPrinterDevice::jsonActions() const
{
    return QJsonObject{{QStringLiteral("cashdrawer"), bool(actions() & CashDrawer)}};
}

bool IPrinterDevice::isShared() const
{
    return false;
}

QJsonArray IPrinterDevice::info() const
{
    return QJsonArray();
}

QFuture<bool> IPrinterDevice::openCashdrawerAsync()
{
    return QtFuture::makeReadyFuture(openCashdrawer());
}

// The base step only marks the printer and schedules its deletion; a subclass with waiting
// documents has to settle them itself. A subclass that has called markRetired() first gets an
// early return here, so it must call deleteLater() on its own.
void IPrinterDevice::retire()
{
    if (m_retired)
        return;
    m_retired = true;
    deleteLater();
}

} // namespace Printing

#include "moc_iprinterdevice.cpp"
