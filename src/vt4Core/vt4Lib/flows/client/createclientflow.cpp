/*
 * Creates a client or overwrites a stored one from JSON arguments. In one pool body
 * argumentFault() checks types and lengths, splitName() cuts the full name, and the business
 * access rule is asked; only then does the uuid choose between a new client and a stored one. Both
 * branches meet in one block that sets the personal data, followed by a single store. Fields
 * assigned here are also named in a mark() call, so a field added to the flow needs its name there
 * too.
 */
#include "flows/client/createclientflow.h"

#include "appenv.h"
#include "entities/client.h"
#include "entities/discount.h"
#include "flows/flowbody.h"
#include "flows/flowclock.h"
#include "flows/flowfactory.h"
#include "models/syncmodel.h"
#include "services/businessaccess/businessaccessservice.h"
#include "services/logic/logicservice.h"
#include "shared/appexception.h"

#include <QRegularExpression>
#include <QUuid>

#include <cmath>
#include <limits>

VT_REGISTER_FLOW("create_client", CreateClientFlow)

namespace {

// One row of the limits table. maxLength is compared with QString::size(), which counts UTF-16
// units, so a character outside the basic plane, such as most emoji, counts as two.
struct TextField
{
    const char *key;
    qsizetype maxLength;
};

// The text arguments and the longest text each may hold; "fullname" is the one required.
constexpr TextField kTextFields[] = {
    {"fullname", 255}, {"uuid", 64},       {"bornDate", 32}, {"phone", 32},
    {"email", 254},    {"cardNumber", 64}, {"comment", 1000},
};

// Absent and null both mean "no value" for the optional arguments.
bool isEmptyArgument(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

// The description of what is wrong with the arguments, or an empty text.
QString argumentFault(const QJsonObject &args)
{
    for (const TextField &field : kTextFields) {
        const QString key = QLatin1String(field.key);
        const QJsonValue value = args.value(key);
        if (isEmptyArgument(value))
            continue;
        // The type is tested before the text is read because toString() gives an empty text for a
        // number or an object; a phone sent as a number would otherwise pass and blank the field.
        if (!value.isString())
            return QObject::tr("Неверное значение поля «%1»").arg(key);
        if (value.toString().size() > field.maxLength)
            return QObject::tr("Поле «%1» длиннее %2 символов").arg(key).arg(field.maxLength);
    }
    // An absent, null or blank name ends up here as an empty text; a name of the wrong type was
    // refused in the loop.
    if (args.value(QLatin1String("fullname")).toString().trimmed().isEmpty())
        return QObject::tr("Не указано имя клиента");
    const QJsonValue discount = args.value(QLatin1String("discountId"));
    if (!isEmptyArgument(discount)) {
        // JSON numbers are doubles, so wholeness and range are tested by hand: 3 passes, 3.5
        // differs from its truncation, and 2147483648 exceeds the int limit. run() reads the id
        // with toInt(0), which would quietly turn such values into 0, meaning no programme.
        const double id = discount.toDouble(-1);
        if (!discount.isDouble() || id < 0 || id > std::numeric_limits<int>::max() || std::trunc(id) != id)
            return QObject::tr("Неверное значение поля «%1»").arg(QLatin1String("discountId"));
    }
    const QJsonValue male = args.value(QLatin1String("isMale"));
    if (!isEmptyArgument(male) && !male.isBool())
        return QObject::tr("Неверное значение поля «%1»").arg(QLatin1String("isMale"));
    return QString();
}

} // namespace

// The base is initialised before m_client, so args goes to it unmoved and is moved from only
// afterwards.
CreateClientFlow::CreateClientFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, args, QStringLiteral("create_client_flow"))
    , m_client(std::move(args))
{
}

CreateClientFlow::Name CreateClientFlow::splitName(const QString &fullname)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const QStringList words = fullname.trimmed().split(spaces, Qt::SkipEmptyParts);
    Name name;
    if (words.size() >= 3) {
        name.lastname = words[0];
        name.firstname = words[1];
        name.patronymic = words[2];
    } else if (words.size() == 2) {
        name.lastname = words[0];
        name.firstname = words[1];
    } else {
        name.lastname = fullname;
    }
    return name;
}

bool CreateClientFlow::isBirthdayPeriod(const QDate &birthDate, const Discount &discount, const QDate &today)
{
    if (!birthDate.isValid() || discount.birthday_bonus == 0 || !today.isValid())
        return false;
    const QDate from = today.addDays(-qMax(0, discount.birthday_before_days));
    const QDate to = today.addDays(qMax(0, discount.birthday_after_days));
    // Three years are tried because the period can cross New Year. On 2 January 2025 with 5 days
    // before, it starts on 28 December 2024, and a birthday on 30 December matches only through
    // the previous year.
    for (int year = today.year() - 1; year <= today.year() + 1; ++year) {
        // QDate(2025, 2, 29) is invalid and would fall outside the period, so the day is replaced
        // before the date is built.
        const bool leapDay = birthDate.month() == 2 && birthDate.day() == 29 && !QDate::isLeapYear(year);
        const QDate anniversary(year, birthDate.month(), leapDay ? 28 : birthDate.day());
        if (anniversary >= from && anniversary <= to)
            return true;
    }
    return false;
}

QFuture<QList<QJSValue>> CreateClientFlow::run()
{
    return FlowBody::onPool(VT_FLOW_FAILURE("CREATECLIENT", 2), [this] {
        // Checked before anything is read or written: another terminal's call reaches this flow
        // with whatever it sends.
        const QString fault = argumentFault(m_client);
        if (!fault.isEmpty())
            throw TextException(QObject::tr("Невозможно создать"), fault);
        const Name name = splitName(m_client.value(QLatin1String("fullname")).toString());
        const qint64 now = FlowClock::nowSecs();

        // The rule receives the arguments as sent plus the split names. The additions go into a
        // copy, and the fields below are still filled from m_client.
        QJsonObject asked = m_client;
        asked.insert(QStringLiteral("firstName"), name.firstname);
        asked.insert(QStringLiteral("lastName"), name.lastname);
        const AccessAnswer answer =
            businessAccessService->can(BusinessAccessService::CreateClient, QVariant::fromValue(asked));
        if (!answer.allowed)
            throw TextException(QObject::tr("Невозможно создать"), answer.message);

        const QString uuid = m_client.value(QLatin1String("uuid")).toString();
        // An absent or null id becomes 0, which skips the starting bonus for a new client and is
        // stored as the discount id.
        const int discountId = m_client.value(QLatin1String("discountId")).toInt(0);
        const QString bornDate = m_client.value(QLatin1String("bornDate")).toString();

        Client client;
        if (uuid.isEmpty()) {
            client.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            client.id = 0;
            client.created_at = now;
            client.updated_at = now;
            client.mark({"id", "uuid", "created_at", "updated_at"});
            if (discountId != 0) {
                const Discount discount = logicService->discount(discountId).discount().result();
                client.bonus_balance = discount.welcome_bonus;
                // A birth date that is empty or in another format parses to an invalid date and
                // earns no birthday bonus, without refusing the client. With a welcome bonus of
                // 100 and a birthday bonus of 50, the balance starts at 150 inside the period and
                // 100 outside it.
                if (isBirthdayPeriod(QDate::fromString(bornDate, QStringLiteral("yyyy-MM-dd")), discount,
                                     FlowClock::today()))
                    client.bonus_balance += discount.birthday_bonus;
                client.mark("bonus_balance");
            }
        } else {
            // The stored client is loaded whole so that the fields not assigned below keep their
            // values; a changed discountId does not recalculate the bonus balance.
            client = logicService->client(uuid).client().result();
            // The flow has no uuid of its own to write an unknown client under.
            if (client.uuid.isEmpty())
                throw TextException(QObject::tr("Клиент не найден"), QString());
            client.updated_at = now;
            client.mark("updated_at");
        }

        client.firstname = name.firstname;
        client.lastname = name.lastname;
        client.patronymic = name.patronymic;
        client.phone_number = m_client.value(QLatin1String("phone")).toString();
        client.date_birth = bornDate;
        client.is_male = m_client.value(QLatin1String("isMale")).toBool(false);
        client.email = m_client.value(QLatin1String("email")).toString();
        client.card_number = m_client.value(QLatin1String("cardNumber")).toString();
        client.comment = m_client.value(QLatin1String("comment")).toString();
        client.discount_id = discountId;
        client.mark({"firstname", "lastname", "patronymic", "phone_number", "date_birth", "is_male", "email", "card_number", "comment", "discount_id"});

        // Waiting here keeps the write inside the body, and a failed store is rethrown from the
        // wait instead of being lost with the future.
        env->syncModel->store(client).waitForFinished();
        return QList<QJSValue>();
    });
}
