/*
 * Saves a table booking in two stages: the cloud accepts it first, then the local database gets
 * the same data. The constructor copies the arguments into members, and body() checks them, loads
 * or creates the booking and its order, and fills both. buildBody() turns them into one nested
 * request, with the table links from buildArrayToTable(). That same request is later handed to
 * linksToWrite(), so a new link is stored under the uuid the cloud was given. An empty m_uuid
 * means creation throughout, even after the booking has received its own uuid.
 */
#include "flows/booking/bookingtableflow.h"

#include "appenv.h"
#include "flows/flowbody.h"
#include "flows/flowfactory.h"
#include "flows/flowlog.h"
#include "models/syncmodel.h"
#include "services/env/jsonread.h"
#include "services/logic/logicservice.h"
#include "services/syncdb/backsyncdbservice.h"
#include "shared/appexception.h"
#include "shared/sqltransaction.h"
#include "shared/threadstorage.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QUuid>

VT_REGISTER_FLOW("booking_table_flow", BookingTableFlow)

namespace {

// A decimal integer sent as text; a number or anything else reads as 0.
int textInt(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return 0;
    bool ok = false;
    // The whole text has to be a number: "4" gives 4, while "4 guests" and an empty text give 0.
    const int number = value.toString().toInt(&ok, 10);
    return ok ? number : 0;
}

} // namespace

BookingTableFlow::BookingTableFlow(AppEnv *env, AppServices services, QJsonObject args)
    : IFlow(env, services, std::move(args))
    , m_sync(services.syncDBService)
{
    const QJsonValue given = this->args.value(QStringLiteral("booking"));
    // Kept apart from the parsed fields so that body() can refuse a "booking" that is no object
    // with its own message, not as one without tables.
    m_hasBooking = given.isObject();
    const QJsonObject booking = JsonRead::toObject(given);
    m_uuid = JsonRead::toString(booking, QStringLiteral("uuid"));
    m_tableUuids = JsonRead::toArray(booking, QStringLiteral("table_uuids"));
    m_numberGuests = textInt(booking, QStringLiteral("number_guests"));
    m_startAt = JsonRead::toString(booking, QStringLiteral("start_at"));
    m_endAt = JsonRead::toString(booking, QStringLiteral("end_at"));
    m_minOrderAmount = JsonRead::toInt(booking, QStringLiteral("min_order_amount"), 0);
    m_clientUuid = JsonRead::toString(booking, QStringLiteral("client_uuid"));
    m_phoneNumber = JsonRead::toString(booking, QStringLiteral("phone_number"));
    m_name = JsonRead::toString(booking, QStringLiteral("name"));
    m_comment = JsonRead::toString(booking, QStringLiteral("comment"));
}

QString BookingTableFlow::mskFormat(qint64 seconds)
{
    // 10800 seconds are three hours: 0 becomes "1970-01-01 03:00:00". Starting from UTC keeps the
    // result independent of the machine's time zone.
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
        .addSecs(10800)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString BookingTableFlow::utcText()
{
    // The "+00:00" is literal text in the format, true because the time taken is already UTC.
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzz+00:00"));
}

QFuture<QList<QJSValue>> BookingTableFlow::run()
{
    // The lambda holds a bare this, so the flow object must live until the body has ended.
    return FlowBody::onPool(VT_FLOW_FAILURE("BOOKINGTABLE", 2), [this] { return body(); },
                            FlowBody::Transaction::None);
}

QList<QJSValue> BookingTableFlow::body()
{
    const QString refused = QObject::tr("Не удалось сохранить бронирование");
    if (!m_hasBooking)
        throw TextException(refused, QObject::tr("Нет данных бронирования"));
    // A booking holds at least one table: without one it would book nothing.
    if (m_tableUuids.isEmpty())
        throw TextException(refused, QObject::tr("Не выбран стол"));
    // Each table is named by its uuid: anything else would become a link to no table.
    for (const QJsonValue &element : std::as_const(m_tableUuids)) {
        const QJsonValue table = element.toObject().value(QStringLiteral("table_uuid"));
        if (!element.isObject() || !table.isString() || table.toString().isEmpty())
            throw TextException(refused, QObject::tr("Неверный стол в бронировании"));
    }
    // The checks for a missing booking or order apply to a change alone, since creation assigns
    // both uuids itself further down.
    const bool creating = m_uuid.isEmpty();
    TableBooking booking = logicService->tableBooking(m_uuid).tableBooking().result();
    // The tables would take rows without a uuid: refuse what names nothing before the cloud call.
    if (!creating && booking.uuid.isEmpty())
        throw TextException(refused, QObject::tr("Не найдено бронирование"));
    Order order = logicService->order(booking.order_uuid).order().result();
    if (!creating && order.uuid.isEmpty())
        throw TextException(refused, QObject::tr("Не найден заказ"));
    // Has to come before the request below, which dereferences m_sync.
    if (!m_sync)
        throw TextException(refused, QObject::tr("Нет связи с облаком"));

    // Taken once, so a new booking's created_at and updated_at are equal.
    const QString time = utcText();
    const int userId = env->user.get().id;
    if (creating) {
        booking.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        booking.created_by = userId;
        booking.created_at = time;
        booking.mark({"uuid", "created_by", "created_at"});
    }
    booking.updated_at = time;
    booking.number_guests = m_numberGuests;
    booking.start_at = m_startAt;
    booking.end_at = m_endAt;
    booking.min_order_amount = m_minOrderAmount;
    booking.phone_number = m_phoneNumber;
    booking.name = m_name;
    booking.comment = m_comment;
    booking.mark({"updated_at", "number_guests", "start_at", "end_at", "min_order_amount", "phone_number", "name", "comment"});

    // The order's uuid must exist before buildBody() runs: the booking refers to it through
    // order_uuid, and both travel in one request.
    if (creating) {
        order.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
        order.created_at = QDateTime::currentSecsSinceEpoch();
        order.created_by = userId;
        order.mark("created_by");
        booking.order_uuid = order.uuid;
        booking.mark("order_uuid");
    }
    // Runs for a change as well as a creation, so each save puts the order back to the first
    // active status.
    order.set_status(logicService->orderStatus(QString()).firstActive().result());
    order.number_guests = m_numberGuests;
    order.comment = m_comment;
    order.client_uuid = m_clientUuid;
    order.source = Order::SOURCE_LOCAL;
    order.source_type = Order::SOURCE_TYPE_SELF;
    // Order times are Unix seconds, unlike the booking's text times; buildBody() converts them for
    // the cloud.
    order.updated_at = QDateTime::currentSecsSinceEpoch();
    order.mark({"number_guests", "comment", "client_uuid", "source", "source_type"});

    const QJsonObject request = buildBody(booking, order);
    // Blocks this pool thread until the cloud answers. A refusal or network failure throws from
    // result(), so nothing below runs and the local database stays untouched.
    m_sync->httpRequestFuture(QJsonObject{{QStringLiteral("orders"), request}}).result();

    try {
        // Opened after the answer, so the write lock is not held while the network is waited for.
        // Immediate takes the lock at the start, so the live links that linksToWrite() reads
        // cannot change before the commit.
        SqlTransaction transaction(ThreadStorage::instance()->database(), SqlTransaction::Mode::Immediate);
        // The cloud has them already: no journal rows.
        env->syncModel->store(SyncModel::Journal::Skip, linksToWrite(request), booking, order).waitForFinished();
        // Reached when the store has succeeded: waitForFinished() rethrows its failure, which
        // leaves the transaction uncommitted.
        transaction.commit();
    } catch (const AppException &) {
        // No undo request: it could take back what the cloud accepted. The next download
        // brings the cloud's copy.
        Logger::debugInfo(QStringLiteral("[FLOW][BOOKINGTABLE] op=local-write status=error cloud-order=")
                              + FlowLog::quoted(order.uuid),
                          extractFileName(__FILE__), "operator()", __LINE__, 2);
        throw;
    }
    return {};
}

QJsonArray BookingTableFlow::buildArrayToTable(const TableBooking &booking) const
{
    const QString time = utcText();
    // Live links by table uuid, so each requested table can be matched to the link it already has.
    // Stays empty for a new booking.
    QHash<QString, TableBookingToTable> live;
    if (!m_uuid.isEmpty()) {
        for (const TableBookingToTable &link : logicService->tableBooking(m_uuid).tableBookingsToTable().result())
            live.insert(link.table_uuid, link);
    }
    const int userId = env->user.get().id;
    QJsonArray links;
    for (const QJsonValue &element : m_tableUuids) {
        QJsonObject object = element.toObject();
        const QString tableUuid = object.value(QStringLiteral("table_uuid")).toString();
        const auto found = live.constFind(tableUuid);
        if (found != live.constEnd()) {
            // Sending the stored link keeps its uuid, so the cloud sees the same link again and
            // not a second one for that table.
            links.append(found->toJson());
            continue;
        }
        // The new link starts from the requested element, so other keys given there go along
        // unless one of these inserts replaces them.
        object.insert(QStringLiteral("uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces));
        object.insert(QStringLiteral("created_by"), userId);
        // Uses booking.uuid, because m_uuid is empty while a booking is being created.
        object.insert(QStringLiteral("table_booking_uuid"), booking.uuid);
        object.insert(QStringLiteral("table_uuid"), tableUuid);
        object.insert(QStringLiteral("created_at"), time);
        object.insert(QStringLiteral("updated_at"), time);
        links.append(object);
    }
    return links;
}

QJsonObject BookingTableFlow::buildBody(const TableBooking &booking, const Order &order) const
{
    QJsonObject bookingJson = booking.toJson();
    bookingJson.insert(QStringLiteral("tableBookingToTables"), buildArrayToTable(booking));
    QJsonObject body = order.toJson();
    // Replaces the values toJson() gave for these two keys with UTC+3 text.
    body.insert(QStringLiteral("created_at"), mskFormat(order.created_at));
    body.insert(QStringLiteral("updated_at"), mskFormat(order.updated_at));
    body.insert(QStringLiteral("tableBooking"), bookingJson);
    // Decided by m_uuid: booking.uuid is filled by now in both cases and could not tell a creation
    // from a change.
    body.insert(QStringLiteral("type_operation"), m_uuid.isEmpty() ? QStringLiteral("post") : QStringLiteral("patch"));
    return body;
}

QList<TableBookingToTable> BookingTableFlow::linksToWrite(const QJsonObject &body) const
{
    // Follows the nesting that buildBody() made; the two must change together, since a missing key
    // would read here as an empty list of links.
    const QJsonArray links = body.value(QStringLiteral("tableBooking"))
                                 .toObject()
                                 .value(QStringLiteral("tableBookingToTables"))
                                 .toArray();
    QList<TableBookingToTable> live;
    // Read again and not taken from buildArrayToTable(), because the links may have changed while
    // the cloud was answering.
    if (!m_uuid.isEmpty())
        live = logicService->tableBooking(m_uuid).tableBookingsToTable().result();
    QSet<QString> liveTables;
    for (const TableBookingToTable &link : std::as_const(live))
        liveTables.insert(link.table_uuid);

    QList<TableBookingToTable> written;
    QSet<QString> kept;
    for (const QJsonValue &element : links) {
        const QJsonObject object = element.toObject();
        const QString tableUuid = object.value(QStringLiteral("table_uuid")).toString();
        // Compared by table, not by link uuid. With live links to T1 and T2 and a request for T2
        // and T3, T2 is kept and not written, T3's link is added, and T1's is soft-deleted in the
        // loop below.
        if (liveTables.contains(tableUuid)) {
            kept.insert(tableUuid);
            continue;
        }
        // Also reached by a link that was live when the request was built but is gone now: it is
        // written again from the JSON that was sent.
        TableBookingToTable link;
        link.fromJson(object);
        written.append(link);
    }
    const QString time = utcText();
    // Iterates over copies, so the stamps go into the written list and leave live as it was read.
    for (TableBookingToTable link : std::as_const(live)) {
        if (kept.contains(link.table_uuid))
            continue;
        link.deleted_at = time;
        link.updated_at = time;
        link.mark({"deleted_at", "updated_at"});
        written.append(link);
    }
    return written;
}
