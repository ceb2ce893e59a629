/*
 * Plays the cloud end of a terminal's exchanges over HTTP, holding its state in memory under a
 * domain taken from the Host header. Requests under /__control/ go straight to control(); the
 * others are logged, checked against the queued faults by answer() and passed to route(), which
 * tests domain, headers and bearer token before it picks a handler. The Reply that comes back
 * leaves through write(), which settles its encoding and may hand it to trickle(). Uploaded table
 * rows are merged by layOver() and its helpers, on whose verdict syncDb() decides what to send
 * back. control() reads and alters the same state, and reset() returns it to the seeded
 * demonstration point.
 */
#include "cloudsimulator.h"

#include "demopoint.h"
#include "simgzip.h"
#include "updaterepository.h"

#include "services/syncdb/shared/recordhistory.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <QUuid>

#include <cmath>
#include <optional>

namespace {

// 4 << 20 is 4194304 bytes. A part larger than this is still recorded by upload(), but with its
// size and hash alone, without the content.
constexpr qint64 kMaxStoredUpload = qint64(4) << 20;
// Bounds the list of trickled answers as well as the request log; in both the oldest entry makes
// room for the new one.
constexpr int kMaxLoggedRequests = 20000;

// Serves two purposes in resource(): matched against the path after "/v1", and used as the key of
// the domain's stored items. No entry followed by a slash begins another, so a path belongs to at
// most one of them.
const QStringList kCollections{QStringLiteral("orders"), QStringLiteral("warehouse/writeoffs"),
                               QStringLiteral("warehouse/invoices"), QStringLiteral("warehouse/inventories")};

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

CloudSimulator::Reply ok(const QJsonObject &object, int status = 200)
{
    CloudSimulator::Reply reply;
    reply.status = status;
    reply.body = json(object);
    return reply;
}

// The HTTP status is repeated in the body beside `code`, which is a number of its own:
// refusal(400, 1003, ...) answers HTTP 400 with "code":1003. Callers pass 0 where there is no such
// number.
CloudSimulator::Reply refusal(int status, int code, const QString &message)
{
    CloudSimulator::Reply reply;
    reply.status = status;
    reply.body = json({{QStringLiteral("name"), QStringLiteral("Error")},
                       {QStringLiteral("message"), message},
                       {QStringLiteral("code"), code},
                       {QStringLiteral("status"), status}});
    return reply;
}

QString methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get: return QStringLiteral("GET");
    case QHttpServerRequest::Method::Put: return QStringLiteral("PUT");
    case QHttpServerRequest::Method::Delete: return QStringLiteral("DELETE");
    case QHttpServerRequest::Method::Post: return QStringLiteral("POST");
    case QHttpServerRequest::Method::Head: return QStringLiteral("HEAD");
    case QHttpServerRequest::Method::Options: return QStringLiteral("OPTIONS");
    case QHttpServerRequest::Method::Patch: return QStringLiteral("PATCH");
    default: return QStringLiteral("OTHER");
    }
}

// Takes the first header of that name in any letter case. An absent header and an empty one both
// read as an empty string; hasHeader() tells them apart.
QString header(const QHttpServerRequest &request, const char *name)
{
    for (const auto &pair : request.headers()) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(pair.second);
    }
    return QString();
}

// Presence alone counts, so a header sent with an empty value satisfies the checks in route().
bool hasHeader(const QHttpServerRequest &request, const char *name)
{
    for (const auto &pair : request.headers()) {
        if (pair.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// "demo.127.0.0.1:4000" -> "demo"; empty when the first label is not one DNS label.
QString domainOf(const QHttpServerRequest &request)
{
    const QString host = header(request, "Host");
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    const QString label = dot < 0 ? QString() : host.left(dot);
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z0-9-]{1,63}$"));
    // Lower case makes "Demo" and "demo" one domain; the stored domains and the domain in a token
    // are compared letter for letter.
    return valid.match(label).hasMatch() ? label.toLower() : QString();
}

// Two UUIDs of 32 hexadecimal digits each, joined into 64 characters that need no escaping in a
// header or in JSON.
QString randomToken()
{
    return QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
}

bool isDeleted(const QJsonObject &item)
{
    // A missing key reads as undefined and an explicit null as null, and neither means deleted.
    // Any other value does, even a 0.
    const QJsonValue deletedAt = item.value(QStringLiteral("deleted_at"));
    return item.value(QStringLiteral("is_deleted")).toBool() || (!deletedAt.isNull() && !deletedAt.isUndefined());
}

bool matchesKey(const QJsonObject &item, const QString &key)
{
    const QJsonValue id = item.value(QStringLiteral("id"));
    // A numeric id is compared as whole-number text, so the path key "12" finds an item whose id
    // is 12.
    if (id.isDouble() && QString::number(qint64(id.toDouble())) == key)
        return true;
    // An item without a uuid reads as an empty string here; the test of `key` stops an empty key
    // from matching it.
    return item.value(QStringLiteral("uuid")).toString() == key && !key.isEmpty();
}

// The text between the quotes of filename="...", backslash escapes undone.
QString fileNameOf(const QByteArray &disposition)
{
    const QByteArray marker = "filename=\"";
    const qsizetype start = disposition.indexOf(marker);
    if (start < 0)
        return QString();
    QByteArray name;
    for (qsizetype i = start + marker.size(); i < disposition.size(); ++i) {
        const char c = disposition.at(i);
        // The byte after a backslash is taken as it is, so an escaped quote does not end the name:
        // a\"b gives a"b. A backslash that is the very last byte is kept as an ordinary character.
        if (c == '\\' && i + 1 < disposition.size()) {
            name += disposition.at(++i);
            continue;
        }
        if (c == '"')
            break;
        name += c;
    }
    // Reached also when the closing quote is missing; the name then runs to the end of the header.
    return QString::fromUtf8(name);
}

// Rows of these tables are laid over the stored ones whatever their age, as the terminals lay
// them over their own records: a shift closed elsewhere must land even when the closing
// terminal's clock is behind.
bool takenAtAnyAge(const QString &table)
{
    return table == QLatin1String("shift");
}

// Keys that stamp a row rather than describe it. The last two come from the rule's own classes, so
// the rows written here carry the names those classes use.
const QLatin1String kUpdatedAt("updated_at");
const QLatin1String kUpdatedBy("updated_by");
const QLatin1String kChanges(RecordRule::kChangesKey);
const QLatin1String kSeconds(RecordHistory::kSecondsKey);

// A row's time in milliseconds since the epoch, from its "updated_at": Unix seconds (records with
// integer times) or ISO date-time text (records with text times; "T" or a space between date and
// time). Nothing when missing or unreadable: such a row is not compared.
std::optional<double> msOf(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble() * 1000;
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    // The length test keeps at(10) in range for a date alone, which has exactly ten characters.
    // "2024-05-01 10:00:00" has its space at index 10 and becomes the "T" form. Text with no
    // offset is read as local time.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return double(time.toMSecsSinceEpoch());
}

// The whole second of such a time: the rule of changes goes by seconds.
std::optional<qint64> secondsOf(const QJsonValue &value)
{
    const std::optional<double> ms = msOf(value);
    if (!ms)
        return std::nullopt;
    // Floor, not a cast alone, so that times before the epoch also go down to their second: -500
    // ms is second -1, while 1700000000900 ms is second 1700000000.
    return qint64(std::floor(*ms / 1000));
}

// The record's key and time, the author of its last change and its versions: no field a change
// sets.
bool isStamp(const QString &key)
{
    return key == QLatin1String("uuid") || key == kUpdatedAt || key == kUpdatedBy || key == kChanges || key == kSeconds;
}

// What remains is the content of a change, as handed to RecordHistory; its time and version travel
// separately.
QJsonObject fieldsOf(const QJsonObject &row)
{
    QJsonObject fields;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        if (!isStamp(it.key()))
            fields.insert(it.key(), *it);
    }
    return fields;
}

// The two are independent: an older upload may leave the stored row untouched and still have to be
// echoed. syncDb() moves the row's time and writer on `changed`, and adds its key to the reply on
// `echo`.
struct Upload {
    bool changed = false; // the stored row changed
    bool echo = false;    // the uploader gets the stored row back in this reply
};

// What the cloud keeps of a row's changes, started when first needed: a row stored with no
// change noted is a record of its own second.
RecordHistory &historyOf(CloudSimulator::StoredRow &row)
{
    // `noted` says that the history still leads to `fields`. Code that sets the fields without
    // going through the history must clear it, and the next call then starts the history afresh
    // from the row as it stands.
    if (!row.noted) {
        // A row just created by a lookup has no fields and gets an empty history. A stored row
        // whose time is missing or unreadable is taken as of second 0.
        row.history = row.fields.isEmpty() ? RecordHistory()
                                           : RecordHistory::ofStored(secondsOf(row.fields.value(kUpdatedAt)).value_or(0));
        row.noted = true;
    }
    return row.history;
}

// The stored row as the rule lays changes over it: its time in whole seconds, without its author
// and versions. Every key `row` names is a field of it, null where it holds none; its uuid, and a
// field kept once set that `row` holds no value in (a creator 0), as `row` gives them: no change
// sets those.
QJsonObject recordOf(const QJsonObject &stored, const QString &table, const QJsonObject &row)
{
    // For example, a stored {a: 1} met by an uploaded {a: 2, b: 3} becomes {a: 1, b: null}: the
    // stored value of `a` stays, and `b` exists for the rule to lay a change over.
    QJsonObject record = stored;
    record.remove(kUpdatedBy);
    record.remove(kChanges);
    record.remove(kSeconds);
    const std::optional<qint64> time = secondsOf(stored.value(kUpdatedAt));
    // A time of zero or less is dropped like an unreadable one. Callers then read the missing time
    // as 0, and keepRecord() puts the original value back if the rule sets none.
    if (time && *time > 0)
        record.insert(kUpdatedAt, *time);
    else
        record.remove(kUpdatedAt);
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        const QString &key = it.key();
        // Keys already held are left alone, and the upload's own time, author and versions must
        // not slip into the record: they belong to the change, not to what it is laid over.
        if (record.contains(key) || (isStamp(key) && key != QLatin1String("uuid")))
            continue;
        const bool given = key == QLatin1String("uuid")
            || (RecordRule::isSetOnce(table, key) && !RecordRule::holdsOnce(key, *it));
        record.insert(key, given ? *it : QJsonValue(QJsonValue::Null));
    }
    return record;
}

// A time of `seconds` in the form the stored row's time has (`held`), or else the row's that
// moved it there (`given`).
QJsonValue stampOf(qint64 seconds, const QJsonValue &held, const QJsonValue &given)
{
    // Returning the held value itself keeps its fraction: a row at "2024-05-01T10:00:00.250Z" is
    // not rewritten to ".000Z" when its second did not move. An empty optional equals no number,
    // so an unreadable time falls through.
    if (secondsOf(held) == seconds)
        return held;
    if (secondsOf(given) == seconds)
        return given;
    // Neither side has this second, so a new value is made: UTC text where the row keeps text, or
    // where it has no number and the given time is text. Otherwise it is a number of seconds.
    if (held.isString() || (!held.isDouble() && given.isString()))
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString(Qt::ISODateWithMs);
    return QJsonValue(seconds);
}

// `record`, as the rule left it, back as the stored row's fields: its time in the row's own form,
// `author` and the version that stands in its latest second beside it.
void keepRecord(CloudSimulator::StoredRow &row, QJsonObject record, const QJsonValue &given, const QJsonValue &author)
{
    // Read before the fields are replaced at the end, since the form of the old time decides the
    // form of the new one.
    const QJsonValue held = row.fields.value(kUpdatedAt);
    if (record.contains(kUpdatedAt))
        record.insert(kUpdatedAt, stampOf(record.value(kUpdatedAt).toInteger(), held, given));
    else if (!held.isUndefined())
        record.insert(kUpdatedAt, held);
    // recordOf() took the author out, so an undefined `author` leaves the row without one.
    if (!author.isUndefined())
        record.insert(kUpdatedBy, author);
    // The version already stored is the fallback. It stays when the latest second has no standing
    // change, or when its first one is marked whole or carries the stored version.
    QJsonValue version = row.fields.value(kChanges);
    const RecordHistory::Second *latest = row.history.secondOf(row.history.latestTime());
    // The stored version of a seeded row is no change a terminal of an earlier version knows.
    if (latest && !latest->standing.isEmpty() && !latest->standing.first().whole
        && !(latest->standing.first().version == RecordHistory::storedVersion()))
        version = RecordRule::toJson(latest->standing.first().version);
    if (!version.isUndefined())
        record.insert(kChanges, version);
    row.fields = record;
}

// Whether the uploader may not hold the stored row as it stands after its `upload`: the upload
// is older, or leaves another value in a field it sets (one kept once set that it holds none in
// aside), or it `met` another's change of its second.
bool echoes(const QString &table, const QJsonObject &stored, const QJsonObject &upload, bool met)
{
    // Two terminals that wrote in the same second cannot tell from the time who prevailed, so the
    // uploader gets the merged row even if its own values stand.
    if (met)
        return true;
    const std::optional<qint64> time = secondsOf(upload.value(kUpdatedAt));
    const std::optional<qint64> held = secondsOf(stored.value(kUpdatedAt));
    // For an upload of second 95 against a row held at 100 the answer is settled here, without
    // comparing any field.
    if (time && held && *time < *held)
        return true;
    // Walks the upload's keys, not the stored row's, so a stored field that the upload does not
    // mention is no reason for an echo.
    for (auto it = upload.constBegin(); it != upload.constEnd(); ++it) {
        if (isStamp(it.key()) || (RecordRule::isSetOnce(table, it.key()) && !RecordRule::holdsOnce(it.key(), *it)))
            continue;
        if (!RecordRule::sameValue(stored.value(it.key()), *it))
            return true;
    }
    return false;
}

// Lays an uploaded row of second `time` over the stored record as every terminal lays its
// changes (RecordHistory), so that the cloud and every terminal end on the same record whatever
// order the rows come in. A row that carries its version is that change; one without is its
// uploader's change made on the record the cloud holds (a place of its own, "~" and the
// terminal), of the record's latest second when it is of that second or later.
Upload layChange(CloudSimulator::StoredRow &row, const QString &table, const QJsonObject &upload, qint64 time,
                 const QString &uploader)
{
    // The history has to be fetched while row.fields is still the old row: it may be started from
    // that row's time at this moment.
    RecordHistory &history = historyOf(row);
    const QJsonObject before = row.fields;
    QJsonObject record = recordOf(row.fields, table, upload);
    // Taken before lay() gets the record, because the check for a meeting in the same second needs
    // the time held before this change. It is 0 for a new row or one without a usable time.
    const qint64 held = record.value(kUpdatedAt).toInteger();
    const QJsonObject fields = fieldsOf(upload);
    RecordHistory::Change change;
    if (upload.contains(kChanges)) {
        // A row with its own version keeps its own second and place, even if that second is
        // earlier than the record's latest. That lets a late arrival be laid where it belongs.
        change = RecordHistory::Change{time, RecordRule::versionOf(upload, false), fields, false};
    } else {
        const QString place = QLatin1Char('~') + uploader;
        // With a latest second of 100, an upload of 100 or 105 is made on the record as it stands,
        // while one of 95 goes in at 95 under the first version of its place. For terminal "t1"
        // the place is "~t1".
        change = time >= history.latestTime() ? history.madeHere(record, place, time, fields)
                                              : RecordHistory::Change{time, RecordRule::firstOf(place), fields, false};
    }
    history.lay(table, record, change);
    // Its author names the record's change when it is the one standing in the latest second.
    const RecordHistory::Second *latest = history.secondOf(history.latestTime());
    // Both time and version must match: another change may share the second and stand before this
    // one, or this change may lie in an older second.
    const bool stands = latest && latest->time == change.time && !latest->standing.isEmpty()
        && latest->standing.first().version == change.version;
    // The uploader's "updated_by" is taken only when its change stands; otherwise the author
    // already stored remains, so that an overruled upload does not put its name on the record.
    keepRecord(row, record, upload.value(kUpdatedAt),
               stands && upload.contains(kUpdatedBy) ? upload.value(kUpdatedBy) : before.value(kUpdatedBy));
    Upload result;
    result.changed = row.fields != before;
    // row.writer is still the previous writer here, as syncDb() updates it only after this
    // returns. A terminal writing twice in one second therefore does not count as meeting
    // another's change.
    result.echo = echoes(table, row.fields, upload, held == time && !before.isEmpty() && row.writer != uploader);
    return result;
}

// A row laid over the stored one without the rule of changes: the cloud without versions, a
// table whose rows are taken at any age (`compareTimes` false), or a row without a time. One of
// the stored one's second or later (or not compared) sets the keys it carries, but a null never
// empties a field a record keeps once set; an older one only fills those the record lacks.
Upload setKeys(CloudSimulator::StoredRow &row, const QString &table, const QJsonObject &upload, bool compareTimes,
               bool versions, const QString &uploader)
{
    const QJsonObject before = row.fields;
    const std::optional<qint64> time = secondsOf(upload.value(kUpdatedAt));
    const std::optional<qint64> held = secondsOf(row.fields.value(kUpdatedAt));
    // A row seen for the first time has nothing to be older than. The later uses of *time and
    // *held rest on this flag, which proves that both hold a value.
    const bool compared = compareTimes && time && held && !before.isEmpty();
    const bool older = compared && *time < *held;
    if (before.isEmpty()) {
        row.fields = upload;
    } else {
        for (auto it = upload.constBegin(); it != upload.constEnd(); ++it) {
            const bool once = RecordRule::isSetOnce(table, it.key());
            // Say the row is held at 200 without a creator and an upload of 100 names one: that
            // field is filled if the table keeps it once set. Its other keys are skipped,
            // "updated_at" among them, so the row does not move back in time.
            if (older && !(once && RecordRule::holdsOnce(it.key(), *it)
                           && !RecordRule::holdsOnce(it.key(), row.fields.value(it.key()))))
                continue;
            // Applies only where times are compared; in a table taken at any age an empty value
            // does replace the stored one.
            if (compareTimes && once && !RecordRule::holdsOnce(it.key(), *it))
                continue; // never emptied
            row.fields.insert(it.key(), *it);
        }
    }
    // An older row leaves the stored version alone, since the content that stands is not its own.
    // With versions off the key is removed, so one stored earlier does not linger.
    if (!versions)
        row.fields.remove(kChanges);
    else if (!older)
        row.fields.insert(kChanges, RecordRule::toJson(RecordRule::versionOf(upload, false)));
    Upload result;
    result.changed = row.fields != before;
    // What the cloud kept of its changes no longer leads to this record.
    if (result.changed)
        row.noted = false;
    // Shares the check of layChange(): the same second, written last by a different terminal. The
    // time comparison is reached only when both times exist.
    result.echo = echoes(table, row.fields, upload, compared && *time == *held && row.writer != uploader);
    return result;
}

// Entry point for rows from terminals. A versioned merge needs all of these: versions on, a table
// whose times are compared, and a readable time above zero. Everything else goes by plain keys in
// setKeys().
Upload layOver(CloudSimulator::StoredRow &row, const QString &table, QJsonObject upload, bool compareTimes, bool versions,
               const QString &uploader)
{
    // The changes the cloud hands out are its own to keep.
    upload.remove(kSeconds);
    // Without versions the key is stripped before either path can see it, so a terminal that sends
    // versions is treated like one that does not.
    if (!versions)
        upload.remove(kChanges);
    const std::optional<qint64> time = secondsOf(upload.value(kUpdatedAt));
    if (versions && compareTimes && time && *time > 0)
        return layChange(row, table, upload, *time, uploader);
    return setKeys(row, table, upload, compareTimes, versions, uploader);
}

// The back office's own change of a stored row, setting the fields of `posted` whose values
// differ, at the posted row's time (else now): made on the record as it stands, so of its latest
// second when that is not before the change's, holding every change of it. So it stands even
// over a record stamped ahead of the clock.
void layOfficeChange(CloudSimulator::StoredRow &row, const QString &table, QJsonObject posted, bool versions)
{
    // Versions in a posted row are discarded: the change is entered under the cloud's own place
    // and gets its version from the history.
    posted.remove(kChanges);
    posted.remove(kSeconds);
    const std::optional<qint64> given = secondsOf(posted.value(kUpdatedAt));
    // With no time on either side there is no second to place the change in, so the fields are set
    // directly. The history is then marked stale, as it no longer leads to this row.
    if (!versions || (!given && !secondsOf(row.fields.value(kUpdatedAt)))) {
        for (auto it = posted.constBegin(); it != posted.constEnd(); ++it)
            row.fields.insert(it.key(), *it);
        if (!versions)
            row.fields.remove(kChanges);
        row.noted = false;
        return;
    }
    RecordHistory &history = historyOf(row);
    QJsonObject record = recordOf(row.fields, table, posted);
    // Unchanged fields are left out, so a whole row posted back with one edit counts as a change
    // of that one field and does not claim the others.
    QJsonObject fields;
    for (auto it = posted.constBegin(); it != posted.constEnd(); ++it) {
        if (!isStamp(it.key()) && !RecordRule::sameValue(record.value(it.key()), *it))
            fields.insert(it.key(), *it);
    }
    const qint64 now = given.value_or(QDateTime::currentSecsSinceEpoch());
    // The record is passed to both calls: madeHere() takes it as the base of the change, then
    // lay() merges the change into it before keepRecord() stores the result.
    history.lay(table, record, history.madeHere(record, QString::fromLatin1(RecordRule::kCloudPlace), now, fields));
    keepRecord(row, record, posted.value(kUpdatedAt),
               posted.contains(kUpdatedBy) ? posted.value(kUpdatedBy) : row.fields.value(kUpdatedBy));
}

} // namespace

// The start time is fixed here and reused by each reset(), so the seeded data has the same times
// after a reset as before it.
CloudSimulator::CloudSimulator(QObject *parent)
    : QObject(parent), m_start(QDateTime::currentSecsSinceEpoch())
{
    // The state is seeded before the handler is installed, so the first request already finds the
    // demonstration point.
    reset();
    // No routes are registered on the server, which leaves each request to this handler; paths are
    // told apart in handle(), route() and control().
    m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
        handle(request, std::move(responder));
    });
}

// Call before listen(), since the server picks its kind of socket when it starts listening. Both
// files must be PEM and the key RSA; if either cannot be opened or parsed, the result is false and
// the server is left as it was.
bool CloudSimulator::useTls(const QString &certificatePath, const QString &keyPath)
{
    QFile certFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return false;
    const QSslCertificate certificate(&certFile, QSsl::Pem);
    const QSslKey key(&keyFile, QSsl::Rsa, QSsl::Pem);
    if (certificate.isNull() || key.isNull())
        return false;
    m_server.sslSetup(certificate, key);
    return true;
}

// Binds to the loopback address, so other machines cannot connect. Port 0 lets the system choose a
// free one; the result is the port in use, or 0 when listening failed.
quint16 CloudSimulator::listen(quint16 port)
{
    return m_server.listen(QHostAddress::LocalHost, port);
}

// Dropping the tokens makes signed-in terminals get 401 until they log in again. The update
// repository and the TLS setup are not touched. Settings that control() can change must be
// restored here too, or they would carry over into the next run.
void CloudSimulator::reset()
{
    m_domains.clear();
    m_access.clear();
    m_refresh.clear();
    m_faults.clear();
    m_requests = QJsonArray();
    m_uploads = QJsonArray();
    m_logs = QJsonArray();
    m_approveRegistrations = true;
    m_expiresIn = 3600;
    m_isOutdated = false;
    m_tableRows = true;
    m_versions = m_versionsAtStart;
    m_linkBytesPerSecond = 0;
    // Lets go of the list only. An answer still trickling shares ownership of its Stream and goes
    // on to its end, no longer listed.
    m_streams.clear();

    seed(DemoPoint::Domain, DemoPoint::tables(m_start));
}

// Rows with the same key are replaced, and rows or tables not named in `rows` stay, so seeding an
// existing domain lays the new data over the old.
void CloudSimulator::seed(const QString &name, const QMap<QString, QJsonArray> &rows)
{
    Domain &point = domain(name);
    for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
        // Collects the columns in the order they are first met, over all rows of the table.
        // syncDb() uses them to give each row the same keys, with null for those it lacks.
        QStringList &columns = point.columns[it.key()];
        for (const QJsonValue &row : it.value()) {
            const QJsonObject fields = row.toObject();
            StoredRow &stored = point.tables[it.key()][keyOf(fields)];
            // Clears the writer and the history of a row that was already there. With no writer,
            // the row goes to any terminal whose last exchange is old enough.
            stored = StoredRow();
            stored.fields = fields;
            // One second before the start: syncDb() sends rows changed strictly after the time
            // asked about, so a terminal asking from the start time or later does not get the
            // seeded rows as news.
            stored.changedAt = m_start - 1;
            for (const QString &key : fields.keys()) {
                if (!columns.contains(key))
                    columns.append(key);
            }
        }

    }
    point.resources[QStringLiteral("orders")] = DemoPoint::restOrders(m_start);
}

// Creates an empty domain at the first mention of a name. Looking one up is therefore not a test
// of whether it exists.
CloudSimulator::Domain &CloudSimulator::domain(const QString &name)
{
    return m_domains[name];
}

// The order matters: a uuid comes before a numeric id, and "key" is the last resort. {"id": 12}
// gives "12". The result is empty when none of them is usable, and syncDb() skips such rows.
QString CloudSimulator::keyOf(const QJsonObject &fields) const
{
    const QJsonValue uuid = fields.value(QStringLiteral("uuid"));
    if (uuid.isString() && !uuid.toString().isEmpty())
        return uuid.toString();
    const QJsonValue id = fields.value(QStringLiteral("id"));
    if (id.isDouble())
        return QString::number(qint64(id.toDouble()));
    return fields.value(QStringLiteral("key")).toString();
}

bool CloudSimulator::takeFault(const QString &path, Fault *fault)
{
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        Fault &f = m_faults[i];
        const bool prefix = f.path.endsWith(QLatin1Char('*'));
        const bool match = f.path == QLatin1String("*") || f.path == path
            || (prefix && path.startsWith(f.path.left(f.path.size() - 1)));
        if (!match)
            continue;
        *fault = f;
        // A fault with times 2 is served twice: 2 becomes 1, then 1 becomes 0 and it is removed.
        // Zero or a negative number is never counted down and lasts until cleared. The caller's
        // copy must be made first, as removal ends the life of `f`.
        if (f.times > 0 && --f.times == 0)
            m_faults.removeAt(i);
        return true;
    }
    return false;
}

void CloudSimulator::logRequest(const QHttpServerRequest &request, const QString &domainName)
{
    QJsonObject headers;
    // Names are put in lower case for lookup. When a header is repeated, the last value is the one
    // kept.
    for (const auto &pair : request.headers())
        headers.insert(QString::fromUtf8(pair.first).toLower(), QString::fromUtf8(pair.second));
    QJsonObject entry{{QStringLiteral("method"), methodName(request.method())},
                      {QStringLiteral("path"), request.url().path(QUrl::FullyEncoded)},
                      {QStringLiteral("query"), request.url().query(QUrl::FullyEncoded)},
                      {QStringLiteral("host"), header(request, "Host")},
                      {QStringLiteral("domain"), domainName},
                      {QStringLiteral("headers"), headers},
                      {QStringLiteral("time_ms"), double(QDateTime::currentMSecsSinceEpoch())}};
    const QByteArray body = request.body();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // A body that is JSON is logged in full; an empty one or one of another kind, such as a
    // multipart upload, is logged by its size alone.
    if (!body.isEmpty() && error.error == QJsonParseError::NoError)
        entry.insert(QStringLiteral("body"), document.isArray() ? QJsonValue(document.array()) : QJsonValue(document.object()));
    else
        entry.insert(QStringLiteral("body_size"), double(body.size()));
    if (m_requests.size() >= kMaxLoggedRequests)
        m_requests.removeFirst();
    m_requests.append(entry);
}

void CloudSimulator::handle(const QHttpServerRequest &request, QHttpServerResponder &&responder)
{
    // A responder can be moved but not copied. Shared ownership lets the timers of a delayed or
    // trickled answer hold it after this call has returned.
    auto shared = std::make_shared<QHttpServerResponder>(std::move(responder));
    // Control requests pass by the log, the faults and the slow link, so a "*" fault cannot block
    // the request that clears it.
    if (request.url().path().startsWith(QLatin1String("/__control/"))) {
        Reply reply = control(request);
        write(shared, std::move(reply), false, nullptr, true);
        return;
    }
    // Logged before any fault is looked up, so a request that never gets an answer still shows in
    // the log.
    logRequest(request, domainOf(request));
    answer(request, shared);
}

void CloudSimulator::answer(const QHttpServerRequest &request, const Responder &responder)
{
    const bool acceptsGzip = header(request, "Accept-Encoding").contains(QLatin1String("gzip"), Qt::CaseInsensitive);
    // Puts the request's path and query on the reply, from which trickle() names its stream. It
    // holds the request by reference, so it may be called only while answer() is running.
    const auto labelled = [&request](Reply reply) {
        reply.path = request.url().path(QUrl::FullyEncoded);
        reply.query = request.url().query(QUrl::FullyEncoded);
        return reply;
    };
    Fault fault;
    if (!takeFault(request.url().path(), &fault)) {
        write(responder, labelled(route(request, nullptr)), acceptsGzip, nullptr);
        return;
    }

    Reply reply;
    if (fault.kind == QLatin1String("silent"))
        return; // the connection stays open and nothing ever comes
    if (fault.kind == QLatin1String("drop")) {
        // Read and done with: the connection closes before any byte of an answer.
        if (QTcpSocket *socket = responder->socket())
            socket->disconnectFromHost();
        return;
    }
    if (fault.kind == QLatin1String("lost")) {
        // Handled as usual, then closed before any byte of the answer: what was stored stays.
        route(request, &fault);
        if (QTcpSocket *socket = responder->socket())
            socket->disconnectFromHost();
        return;
    }
    if (fault.kind == QLatin1String("refuse")) {
        // route() is not called for this kind: nothing is stored and no token is issued, unlike
        // "lost", which does the work and withholds the answer.
        reply = refusal(fault.status, fault.code, fault.message);
    } else if (fault.kind == QLatin1String("empty500")) {
        reply.status = 500;
    } else if (fault.kind == QLatin1String("raw")) {
        reply.status = fault.status;
        reply.body = fault.body;
        reply.encoding = fault.encoding;
        // Keeps write() from compressing the body, so the client receives the bytes exactly as the
        // fault gave them, under whatever encoding it names.
        reply.mayGzip = false;
    } else if (fault.kind == QLatin1String("oversized")) {
        QByteArray body = "{\"pad\":\"";
        // The text around the padding is 8 + 2 = 10 bytes, so bytes = 1000 gives 990 of padding
        // and a body of 1000. Anything under 10 gives the bare 10. With gzip this is the size
        // before compression.
        body += QByteArray(qMax<qint64>(0, fault.bytes - 10), 'x');
        body += "\"}";
        reply.body = body;
        reply.mayGzip = fault.gzipBody;
        if (fault.gzipBody) {
            reply.body = SimGzip::compress(body);
            reply.encoding = "gzip";
        }
    } else {
        // The remaining kinds start from the path's usual answer, with its usual effects on the
        // stored state. They differ later: below, in write(), or in token() for "expires_in". A
        // kind that nothing knows changes nothing.
        reply = route(request, &fault);
    }
    if (fault.kind == QLatin1String("status")) {
        // The path's own answer under another status, without a Location; the statuses that
        // have no body go without it.
        reply.status = fault.status;
        if ((reply.status >= 100 && reply.status <= 199) || reply.status == 204 || reply.status == 304)
            reply.body.clear();
    }

    reply = labelled(std::move(reply));
    if (fault.kind == QLatin1String("delay")) {
        // The client may hang up during the wait. The guarded pointer turns null when the socket
        // is deleted, and the late answer is then dropped.
        QPointer<QTcpSocket> socket = responder->socket();
        // The request has already been handled, so only the answer waits. The lambda copies what
        // it needs because the request is gone by then, and having the simulator as context
        // cancels the timer if it is destroyed first.
        QTimer::singleShot(fault.delayMs, this, [this, responder, socket, reply, acceptsGzip]() mutable {
            if (socket)
                write(responder, std::move(reply), acceptsGzip, nullptr);
        });
        return;
    }
    write(responder, std::move(reply), acceptsGzip, &fault);
}

// Order counts: the encoding is settled first, because both the headers and Content-Length depend
// on the final bytes. `fault` may be null, which leaves `kind` empty and matches none of the
// special cases.
void CloudSimulator::write(const Responder &responder, Reply reply, bool acceptsGzip, const Fault *fault, bool control)
{
    QByteArray body = reply.body;
    QByteArray encoding = reply.encoding;
    const QString kind = fault ? fault->kind : QString();
    // The header and the body are set apart here: unless gzip_body is given, the named encoding is
    // announced over a body that was not compressed.
    if (kind == QLatin1String("encoding")) {
        encoding = fault->encoding;
        if (fault->gzipBody)
            body = SimGzip::compress(body);
    } else if (kind == QLatin1String("plain")) {
        // Drops the label and skips compression, so a client that accepts gzip gets an ordinary
        // body uncompressed.
        encoding.clear();
    } else if (encoding.isEmpty() && reply.mayGzip && acceptsGzip && !body.isEmpty()) {
        body = SimGzip::compress(body);
        encoding = "gzip";
    }

    responder->writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
    if (!body.isEmpty())
        responder->writeHeader("Content-Type", reply.contentType);
    if (!encoding.isEmpty())
        responder->writeHeader("Content-Encoding", encoding);
    // Counts the bytes after compression. For "cut" it still announces the whole length, which is
    // how the client can notice that the body is short.
    responder->writeHeader("Content-Length", QByteArray::number(body.size()));
    if (kind == QLatin1String("cut")) {
        // Of a 1000-byte body 500 bytes are written under a Content-Length of 1000. The flush
        // pushes them towards the client before the connection is closed.
        responder->writeBody(body.left(body.size() / 2));
        if (QTcpSocket *socket = responder->socket()) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    if (!control && m_linkBytesPerSecond > 0 && !body.isEmpty()) {
        trickle(responder, body, reply);
        return;
    }
    responder->writeBody(body);
}

void CloudSimulator::trickle(const Responder &responder, const QByteArray &body, const Reply &reply)
{
    QPointer<QTcpSocket> socket = responder->socket();
    // With no socket to attach a timer to, the body goes out in one piece and no stream is
    // recorded.
    if (!socket) {
        responder->writeBody(body);
        return;
    }
    // Shared by the list, the timer and the two signal handlers, so its counters stay valid
    // whichever of them ends first.
    auto stream = std::make_shared<Stream>();
    stream->path = reply.path;
    stream->query = reply.query;
    stream->size = body.size();
    if (m_streams.size() >= kMaxLoggedRequests)
        m_streams.removeFirst();
    m_streams.append(stream);
    // Can run several times for one stream, and changes only one that is still open. A client that
    // disconnects after the last byte leaves it "done".
    const auto closed = [stream] {
        if (stream->state == QLatin1String("open"))
            stream->state = QStringLiteral("closed");
    };
    // The server may delete the socket as soon as the client closes it.
    QObject::connect(socket, &QAbstractSocket::disconnected, this, closed);
    QObject::connect(socket, &QObject::destroyed, this, closed);

    // The timer fires every 20 ms, 50 times a second: a rate of 100000 gives slices of 2000 bytes.
    // Rates below 50 become one byte a tick. The slice is fixed here, so a later change of the
    // setting affects new answers only.
    const qint64 slice = qMax<qint64>(1, m_linkBytesPerSecond / 50);
    // A child of the socket, so it is deleted with it and cannot fire for a connection that is
    // gone.
    auto *timer = new QTimer(socket);
    QObject::connect(timer, &QTimer::timeout, socket, [responder, socket, body, slice, stream, timer, closed] {
        // A client that gave up gets nothing more.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState) {
            closed();
            timer->stop();
            // deleteLater, not delete: this code is running from the timer's own signal, and the
            // timer owns the connection that holds the lambda.
            timer->deleteLater();
            return;
        }
        const QByteArray part = body.mid(stream->sent, slice);
        // The counter is also the offset of the next slice. Advanced by what was actually taken,
        // it ends exactly at the body's size even when the last slice is shorter.
        stream->sent += part.size();
        responder->writeBody(part);
        if (stream->sent >= body.size()) {
            stream->state = QStringLiteral("done");
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(20);
}

// The order of the checks is visible to the client: domain, then the three headers, then the open
// paths, then the token. A request wrong in several ways is refused for the first of them.
CloudSimulator::Reply CloudSimulator::route(const QHttpServerRequest &request, const Fault *fault)
{
    const QString path = request.url().path();
    // Served ahead of all other checks, so a download needs neither a known domain nor the
    // application headers nor a token.
    if (!m_repository.isEmpty() && path.startsWith(QLatin1String(UpdateRepository::Prefix))) {
        const UpdateRepository::File file = UpdateRepository::read(m_repository, request.url().path(QUrl::FullyEncoded));
        if (!file.found)
            return refusal(404, 0, QStringLiteral("Not found"));
        Reply reply;
        reply.body = file.body;
        reply.contentType = QByteArrayLiteral("application/octet-stream");
        reply.mayGzip = false;
        return reply;
    }
    if (!path.startsWith(QLatin1String("/terminal/")))
        return refusal(404, 0, QStringLiteral("Not found"));
    const QString domainName = domainOf(request);
    if (domainName.isEmpty())
        return refusal(404, 0, QStringLiteral("Неизвестный домен"));
    if (!hasHeader(request, "X-App"))
        return refusal(400, 1004, QStringLiteral("X-App required"));
    if (!hasHeader(request, "X-Version-Name"))
        return refusal(400, 1005, QStringLiteral("X-Version-Name required"));
    if (!hasHeader(request, "X-Version-Code"))
        return refusal(400, 1006, QStringLiteral("X-Version-Code required"));

    // sizeof counts the closing zero of the literal, so 10 - 1 = 9 characters go:
    // "/terminal/v1/ping" becomes "/v1/ping" with its slash kept.
    const QString sub = path.mid(int(sizeof "/terminal") - 1);
    const QHttpServerRequest::Method method = request.method();
    const bool post = method == QHttpServerRequest::Method::Post;
    // Registration, token and ping stand before the token check; a terminal needs the first two to
    // obtain a token at all.
    if (sub == QLatin1String("/v1/registration") && post)
        return registration(request, domainName);
    if (sub == QLatin1String("/v1/oauth/token") && post)
        return token(request, domainName, fault && fault->kind == QLatin1String("expires_in") ? fault : nullptr);
    if (sub == QLatin1String("/v1/ping") && post)
        return ok({{QStringLiteral("pong"), true}});

    const QString authorization = header(request, "Authorization");
    if (!authorization.startsWith(QLatin1String("Bearer ")))
        return refusal(401, 0, QStringLiteral("Your request was made with invalid credentials."));
    // "Bearer " is 7 characters long. Only presence in the map is tested: a token works until it
    // is refreshed away or the state is reset, whatever "expires_in" it was given.
    const auto token = m_access.constFind(authorization.mid(7));
    // A token is bound to the domain it was issued for; used under another Host it is refused like
    // an unknown one.
    if (token == m_access.cend() || token->domain != domainName)
        return refusal(401, 0, QStringLiteral("Your request was made with invalid credentials."));

    if (sub == QLatin1String("/v1/sync-off") && post)
        return ok({{QStringLiteral("success"), true}});
    // The handlers get a reference into the token map, so they must not add or remove tokens while
    // they use it.
    if (sub == QLatin1String("/v2/sync-db") && post)
        return syncDb(request, domainName, *token);
    if (sub == QLatin1String("/v1/logs") && post)
        return logs(request, domainName, *token);
    if (sub.startsWith(QLatin1String("/v1/uploads/")) && post)
        return upload(request, domainName, *token, QUrl::fromPercentEncoding(sub.mid(12).toUtf8()));
    // Has to come after the other /v1/ paths, since the prefix covers them all. Three characters
    // are cut, so "/v1/orders/5" is passed on as "/orders/5".
    if (sub.startsWith(QLatin1String("/v1/")))
        return resource(request, domainName, sub.mid(3));
    return refusal(404, 0, QStringLiteral("Not found"));
}

CloudSimulator::Reply CloudSimulator::registration(const QHttpServerRequest &request, const QString &domainName)
{
    // A body that is not a JSON object reads as an empty one, and so ends in the same refusal as a
    // missing uuid.
    const QString uuid = QJsonDocument::fromJson(request.body()).object().value(QStringLiteral("uuid")).toString();
    if (uuid.isEmpty())
        return refusal(400, 1001, QStringLiteral("uuid required"));
    Domain &d = domain(domainName);
    if (d.registered.contains(uuid))
        return refusal(400, 1003, QStringLiteral("Terminal already registered"));
    // Tested before the approval setting: a terminal already pending gets this refusal even if
    // approvals have been switched on since.
    if (d.pending.contains(uuid))
        return refusal(400, 1002, QStringLiteral("Registration already requested"));
    // The demonstration point takes every terminal at once; asked again, it answers as a
    // point that knows the terminal, so the next sign-in logs in.
    if (m_approveRegistrations || domainName == DemoPoint::Domain) {
        d.registered.insert(uuid);
        return ok({{QStringLiteral("success"), true}, {QStringLiteral("status"), QStringLiteral("registered")}});
    }
    d.pending.insert(uuid);
    return ok({{QStringLiteral("success"), true}, {QStringLiteral("status"), QStringLiteral("pending")}});
}

CloudSimulator::Reply CloudSimulator::token(const QHttpServerRequest &request, const QString &domainName,
                                            const Fault *fault)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const QString grant = body.value(QStringLiteral("grant_type")).toString();
    QString terminal;
    if (grant == QLatin1String("uuid")) {
        terminal = body.value(QStringLiteral("uuid")).toString();
        if (terminal.isEmpty())
            return refusal(400, 1001, QStringLiteral("uuid required"));
        const Domain &d = domain(domainName);
        // At the demonstration point any uuid may log in unregistered. Elsewhere the two refusals
        // share a status, and the message tells a pending terminal from an unknown one.
        if (domainName != DemoPoint::Domain && !d.registered.contains(terminal)) {
            return refusal(403, 0, d.pending.contains(terminal) ? QStringLiteral("Registration not approved yet")
                                                                : QStringLiteral("Terminal not registered"));
        }
    } else if (grant == QLatin1String("refresh_token")) {
        const QString refresh = body.value(QStringLiteral("refresh_token")).toString();
        const auto found = m_refresh.constFind(refresh);
        if (refresh.isEmpty() || found == m_refresh.cend())
            return refusal(401, 0, QStringLiteral("Invalid refresh token"));
        // The refresh token leads to its access token, whose entry holds the domain and the
        // terminal. If that entry is gone, the default one has an empty domain and the request is
        // refused below.
        const Token old = m_access.value(found.value());
        if (old.domain != domainName)
            return refusal(401, 0, QStringLiteral("Invalid refresh token"));
        // A refresh replaces the pair: the old access token stops working.
        m_access.remove(found.value());
        // Must follow the removal above: `found` points into this map and is needed there to name
        // the access token.
        m_refresh.remove(refresh);
        terminal = old.terminal;
    } else {
        return refusal(400, 0, QStringLiteral("Unknown grant_type"));
    }

    const QString access = randomToken();
    const QString refresh = randomToken();
    // The two maps point at each other, and both entries must be made together or a later refresh
    // cannot find its pair. A login by uuid does not end the terminal's earlier tokens.
    m_access.insert(access, Token{domainName, terminal, refresh});
    m_refresh.insert(refresh, access);
    QJsonObject reply{{QStringLiteral("access_token"), access},
                      {QStringLiteral("refresh_token"), refresh},
                      {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                      {QStringLiteral("is_outdated"), m_isOutdated}};
    const QJsonValue expiresIn = fault ? fault->value : m_expiresIn;
    // A null, or a fault without a "value", leaves the field out altogether; any other JSON value,
    // even of the wrong type, is sent as it is.
    if (!expiresIn.isNull() && !expiresIn.isUndefined())
        reply.insert(QStringLiteral("expires_in"), expiresIn);
    return ok(reply);
}

// First lays all uploaded rows, then gathers what to send back, so the reply shows the rows after
// the merge. The terminal's name comes from its token, not from the body.
CloudSimulator::Reply CloudSimulator::syncDb(const QHttpServerRequest &request, const QString &domainName,
                                             const Token &token)
{
    const QUrlQuery query(request.url());
    const QStringList only = query.allQueryItemValues(QStringLiteral("return_only[]"), QUrl::FullyDecoded);
    bool valid = false;
    const qint64 after = query.queryItemValue(QStringLiteral("updated_after"), QUrl::FullyDecoded).toLongLong(&valid);
    if (!valid)
        return refusal(400, 0, QStringLiteral("updated_after required"));
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!document.isArray())
        return refusal(400, 0, QStringLiteral("The body must be an array"));

    // One reading of the clock serves as the change time of all rows in this request and as the
    // timestamp of the reply.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    Domain &d = domain(domainName);
    // table -> keys of the rows that go back to the uploader whatever their writer and time
    QHash<QString, QSet<QString>> echoed;
    for (const QJsonValue &element : document.array()) {
        const QString table = element.toObject().value(QStringLiteral("table")).toString();
        const QJsonObject fields = element.toObject().value(QStringLiteral("fields")).toObject();
        const QString key = keyOf(fields);
        // A row without a table or a usable key is passed over silently, and the rest of the
        // upload still counts.
        if (table.isEmpty() || key.isEmpty())
            continue;
        StoredRow &row = d.tables[table][key];
        // A change of another terminal since the uploader last asked is due to it in this reply,
        // also when its own upload now makes it the row's writer.
        const bool due = !row.fields.isEmpty() && row.writer != token.terminal && row.changedAt > after;
        const Upload upload = layOver(row, table, fields, !takenAtAnyAge(table), m_versions, token.terminal);
        // An upload that alters nothing leaves time and writer as they were, so repeating it does
        // not send the row round to the other terminals again.
        if (upload.changed) {
            row.changedAt = now;
            row.writer = token.terminal;
        }
        if (upload.echo || due)
            echoed[table].insert(key);
    }

    // A terminal asking from the beginning holds nothing (a first sign-in, or its data removed):
    // it gets every row, its own last writes included, or it would never hold them again.
    const bool everything = after <= 0;
    // A request naming only some of the tables the terminal's exchanges name asks back for rows
    // it may not hold as the cloud does: it gets every row of them changed since, its own last
    // writes included. The exchange leaves those out, as the terminal holds them already.
    QSet<QString> &widest = d.widestAsks[token.terminal];
    const QSet<QString> named(only.cbegin(), only.cend());
    // Once a terminal has named {order, shift, menu}, a request for {order} asks back, while one
    // for the same three does not. The size test makes it a strict subset; an empty list means all
    // tables and does not ask back.
    const bool askBack = !named.isEmpty() && named.size() < widest.size() && widest.contains(named);
    if (named.size() > widest.size())
        widest = named;
    QJsonObject tables;
    for (auto table = d.tables.cbegin(); table != d.tables.cend(); ++table) {
        if (!only.isEmpty() && !only.contains(table.key()))
            continue;
        const auto back = echoed.constFind(table.key());
        const QSet<QString> *own = back == echoed.cend() ? nullptr : &*back;
        // The cloud's table: a seeded one's columns, or every key its rows were given.
        QStringList columns = d.columns.value(table.key());
        // Tables that were not seeded have no fixed columns, so the union of the keys of their
        // rows stands in for them.
        if (m_tableRows && columns.isEmpty()) {
            for (const StoredRow &row : *table) {
                for (auto key = row.fields.constBegin(); key != row.fields.constEnd(); ++key) {
                    if (!columns.contains(key.key()))
                        columns.append(key.key());
                }
            }
        }
        // A record with a time keeps its version beside it; the plain cloud its columns alone.
        if (!m_versions) {
            columns.removeAll(kChanges);
            columns.removeAll(kSeconds);
        } else if (m_tableRows && columns.contains(QStringLiteral("uuid")) && columns.contains(kUpdatedAt)
                   && !columns.contains(kChanges)) {
            columns.append(kChanges);
        }
        QJsonArray rows;
        for (auto it = table->cbegin(); it != table->cend(); ++it) {
            const StoredRow &row = it.value();
            const bool changed = row.changedAt > after && (askBack || row.writer != token.terminal);
            // A row goes back for any of three reasons: the terminal starts from nothing, the row
            // changed since it last asked, or the merge put it on the echo list.
            if (!everything && !changed && !(own && own->contains(it.key())))
                continue;
            QJsonObject shaped;
            if (!m_tableRows) {
                shaped = row.fields;
                if (!m_versions)
                    shaped.remove(kChanges);
            } else {
                // Each row gets all the columns, with null where it holds nothing, like a row of a
                // database table. With table_rows off it goes out with just the keys it has.
                for (const QString &column : std::as_const(columns)) {
                    const QJsonValue value = row.fields.value(column);
                    shaped.insert(column, value.isUndefined() ? QJsonValue(QJsonValue::Null) : value);
                }
            }
            // The changes kept of it, for a terminal to lay as the cloud did.
            if (m_versions && row.noted) {
                const QJsonArray carried = row.history.standingChanges();
                if (!carried.isEmpty())
                    shaped.insert(kSeconds, carried);
            }
            rows.append(shaped);
        }
        // A table with nothing to send is left out of the reply instead of being sent as an empty
        // list.
        if (!rows.isEmpty())
            tables.insert(table.key(), rows);
    }
    return ok({{QStringLiteral("timestamp"), double(now)}, {QStringLiteral("tables"), tables}});
}

CloudSimulator::Reply CloudSimulator::logs(const QHttpServerRequest &request, const QString &domainName,
                                           const Token &token)
{
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (!document.isArray())
        return refusal(400, 0, QStringLiteral("The body must be an array"));
    for (const QJsonValue &entry : document.array()) {
        m_logs.append(QJsonObject{{QStringLiteral("domain"), domainName},
                                  {QStringLiteral("terminal"), token.terminal},
                                  {QStringLiteral("entry"), entry}});
    }
    return ok({{QStringLiteral("success"), true}});
}

CloudSimulator::Reply CloudSimulator::upload(const QHttpServerRequest &request, const QString &domainName,
                                             const Token &token, const QString &type)
{
    const QString contentType = header(request, "Content-Type");
    const qsizetype at = contentType.indexOf(QLatin1String("boundary="));
    if (!contentType.startsWith(QLatin1String("multipart/form-data")) || at < 0)
        return refusal(400, 0, QStringLiteral("multipart/form-data expected"));
    // "boundary=" is 9 characters long. The value may be quoted, and the quotes are not part of
    // the delimiter in the body.
    QByteArray boundary = contentType.mid(at + 9).toUtf8();
    if (boundary.startsWith('"') && boundary.endsWith('"'))
        boundary = boundary.mid(1, boundary.size() - 2);
    const QByteArray delimiter = "--" + boundary;
    const QByteArray body = request.body();

    int stored = 0;
    qsizetype pos = body.indexOf(delimiter);
    while (pos >= 0) {
        const qsizetype start = pos + delimiter.size();
        // Two dashes right after a delimiter mark the end of the form.
        if (body.mid(start, 2) == "--")
            break;
        const qsizetype headersEnd = body.indexOf("\r\n\r\n", start);
        // A part cut off here or below ends the loop. Parts read before it stay recorded, and the
        // request succeeds if there was at least one.
        if (headersEnd < 0)
            break;
        const QByteArray headers = body.mid(start, headersEnd - start);
        const qsizetype contentStart = headersEnd + 4;
        // The line break before the next delimiter belongs to the delimiter, so searching for both
        // keeps it out of the content, its size and its hash.
        const qsizetype next = body.indexOf("\r\n" + delimiter, contentStart);
        if (next < 0)
            break;
        const QByteArray content = body.mid(contentStart, next - contentStart);
        QByteArray disposition;
        for (const QByteArray &line : headers.split('\n')) {
            // Splitting at '\n' leaves a '\r' on each line, which trimmed() removes. The header's
            // name with its colon is 20 characters, hence mid(20).
            if (line.trimmed().toLower().startsWith("content-disposition:"))
                disposition = line.trimmed().mid(20).trimmed();
        }
        QJsonObject record{{QStringLiteral("domain"), domainName},
                           {QStringLiteral("terminal"), token.terminal},
                           {QStringLiteral("type"), type},
                           {QStringLiteral("disposition"), QString::fromUtf8(disposition)},
                           {QStringLiteral("filename"), fileNameOf(disposition)},
                           {QStringLiteral("size"), double(content.size())},
                           {QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex())}};
        if (content.size() <= kMaxStoredUpload)
            record.insert(QStringLiteral("content_base64"), QString::fromLatin1(content.toBase64()));
        m_uploads.append(record);
        ++stored;
        // Skips the line break, so that `pos` stands on the dashes of the next delimiter as it did
        // for the first.
        pos = next + 2;
    }
    if (stored == 0)
        return refusal(400, 0, QStringLiteral("file required"));
    return ok({{QStringLiteral("success"), true}});
}

CloudSimulator::Reply CloudSimulator::resource(const QHttpServerRequest &request, const QString &domainName,
                                               const QString &rest)
{
    QString collection;
    QString key;
    for (const QString &c : kCollections) {
        const QString base = QLatin1Char('/') + c;
        if (rest == base) {
            collection = c;
        } else if (rest.startsWith(base + QLatin1Char('/'))) {
            collection = c;
            // "/warehouse/invoices/7" gives the collection "warehouse/invoices" and the key "7". A
            // path ending in a bare slash has an empty key and means the collection itself.
            key = QUrl::fromPercentEncoding(rest.mid(base.size() + 1).toUtf8());
        }
    }
    if (collection.isEmpty())
        return refusal(404, 0, QStringLiteral("Not found"));

    Domain &d = domain(domainName);
    QJsonArray &items = d.resources[collection];
    const QUrlQuery query(request.url());
    const QHttpServerRequest::Method method = request.method();
    qsizetype found = -1;
    if (!key.isEmpty()) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (matchesKey(items.at(i).toObject(), key)) {
                found = i;
                break;
            }
        }
        // Beyond this point a key given in the path means that `found` is a valid index, and -1
        // means the request is for the whole collection.
        if (found < 0)
            return refusal(404, 0, QStringLiteral("Object not found: ") + key);
    }

    if (method == QHttpServerRequest::Method::Get) {
        if (found >= 0)
            return ok(items.at(found).toObject());
        // Deleted items are listed unless the query says exactly "false".
        const bool hideDeleted = query.queryItemValue(QStringLiteral("is_deleted")) == QLatin1String("false");
        const QString client = query.queryItemValue(QStringLiteral("client_uuid"), QUrl::FullyDecoded);
        QJsonArray selected;
        for (const QJsonValue &value : items) {
            const QJsonObject item = value.toObject();
            if (hideDeleted && isDeleted(item))
                continue;
            // The filter depends on the parameter being present, so an empty client_uuid selects
            // the items that have none.
            if (query.hasQueryItem(QStringLiteral("client_uuid")) && item.value(QStringLiteral("client_uuid")).toString() != client)
                continue;
            selected.append(item);
        }
        // The default of 20 applies when the parameter is absent; a zero, negative or unreadable
        // one becomes 1, which also keeps the division below from dividing by zero.
        const int perPage = qMax(1, query.hasQueryItem(QStringLiteral("per_page"))
                                        ? query.queryItemValue(QStringLiteral("per_page")).toInt()
                                        : 20);
        const int page = qMax(1, query.queryItemValue(QStringLiteral("page")).toInt());
        QJsonArray pageItems;
        // Page 2 of 20 covers the indexes 20 to 39. The product is formed in the wider type, and a
        // page beyond the end gives an empty list, not an error.
        for (qsizetype i = qsizetype(page - 1) * perPage; i < selected.size() && i < qsizetype(page) * perPage; ++i)
            pageItems.append(selected.at(i));
        // Rounds up: 41 items at 20 a page give (41 + 19) / 20 = 3 pages, and no items give 0.
        const int pageCount = int((selected.size() + perPage - 1) / perPage);
        return ok({{QStringLiteral("items"), pageItems},
                   {QStringLiteral("_meta"), QJsonObject{{QStringLiteral("totalCount"), int(selected.size())},
                                                         {QStringLiteral("pageCount"), pageCount},
                                                         {QStringLiteral("currentPage"), page},
                                                         {QStringLiteral("perPage"), perPage}}}});
    }
    const QJsonDocument document = QJsonDocument::fromJson(request.body());
    if (method == QHttpServerRequest::Method::Post && key.isEmpty()) {
        if (!document.isObject())
            return refusal(400, 0, QStringLiteral("The body must be an object"));
        QJsonObject item = document.object();
        // A create sent again (its answer was lost) is the document of its uuid, not another.
        const QString uuid = item.value(QStringLiteral("uuid")).toString();
        // The repeat gets the stored item with status 200, where a true create gets 201. Without a
        // uuid a repeat cannot be recognised and makes another item.
        if (!uuid.isEmpty()) {
            for (const QJsonValue &stored : std::as_const(items)) {
                if (stored.toObject().value(QStringLiteral("uuid")).toString() == uuid)
                    return ok(stored.toObject());
            }
        }
        // A numeric id from the client is kept; otherwise the domain's counter supplies one, and
        // the reply tells the client which.
        if (!item.value(QStringLiteral("id")).isDouble())
            item.insert(QStringLiteral("id"), d.nextResourceId++);
        items.append(item);
        return ok(item, 201);
    }
    if (method == QHttpServerRequest::Method::Patch && found >= 0) {
        if (!document.isObject())
            return refusal(400, 0, QStringLiteral("The body must be an object"));
        QJsonObject item = items.at(found).toObject();
        const QJsonObject changes = document.object();
        // Merges at the top level only: a nested object is replaced whole, and a null is stored as
        // null and does not remove the key.
        for (auto it = changes.begin(); it != changes.end(); ++it)
            item.insert(it.key(), it.value());
        items.replace(found, item);
        return ok(item);
    }
    if (method == QHttpServerRequest::Method::Delete && found >= 0) {
        QJsonObject item = items.at(found).toObject();
        // The item stays in the collection, marked. It can still be fetched by its key, and lists
        // drop it only when asked to hide deleted ones.
        item.insert(QStringLiteral("is_deleted"), true);
        item.insert(QStringLiteral("deleted_at"), double(QDateTime::currentSecsSinceEpoch()));
        items.replace(found, item);
        Reply reply;
        reply.status = 204;
        return reply;
    }
    return refusal(405, 0, QStringLiteral("Method not allowed"));
}

CloudSimulator::Reply CloudSimulator::control(const QHttpServerRequest &request)
{
    const QString path = request.url().path();
    const QUrlQuery query(request.url());
    const QHttpServerRequest::Method method = request.method();
    // A missing or malformed body reads as an empty object, so each command below falls back to
    // its defaults or refuses for want of a field.
    const QJsonObject body = QJsonDocument::fromJson(request.body()).object();
    const bool get = method == QHttpServerRequest::Method::Get;
    const bool post = method == QHttpServerRequest::Method::Post;
    const bool remove = method == QHttpServerRequest::Method::Delete;

    if (path == QLatin1String("/__control/health"))
        return ok({{QStringLiteral("ok"), true}});
    if (path == QLatin1String("/__control/requests") && get)
        return ok({{QStringLiteral("requests"), m_requests}});
    if (path == QLatin1String("/__control/requests") && remove) {
        m_requests = QJsonArray();
        return ok({});
    }
    if (path == QLatin1String("/__control/faults") && post) {
        Fault fault;
        fault.path = body.value(QStringLiteral("path")).toString();
        fault.kind = body.value(QStringLiteral("kind")).toString();
        // "raw" defaults to 200 because it stands for an ordinary answer with given content; the
        // other kinds default to a refusal.
        fault.status = body.value(QStringLiteral("status")).toInt(fault.kind == QLatin1String("raw") ? 200 : 400);
        fault.code = body.value(QStringLiteral("code")).toInt();
        fault.message = body.value(QStringLiteral("message")).toString();
        fault.encoding = body.value(QStringLiteral("encoding")).toString().toUtf8();
        fault.gzipBody = body.value(QStringLiteral("gzip_body")).toBool() || body.value(QStringLiteral("gzip")).toBool();
        fault.delayMs = body.value(QStringLiteral("ms")).toInt();
        fault.bytes = qint64(body.value(QStringLiteral("bytes")).toDouble());
        fault.value = body.value(QStringLiteral("value"));
        fault.body = body.value(QStringLiteral("body")).toString().toUtf8();
        // Without "times" the fault is unlimited and stays until the faults are cleared or the
        // state is reset.
        fault.times = body.value(QStringLiteral("times")).toInt(-1);
        if (fault.path.isEmpty() || fault.kind.isEmpty())
            return refusal(400, 0, QStringLiteral("path and kind required"));
        m_faults.append(fault);
        return ok({});
    }
    if (path == QLatin1String("/__control/faults") && remove) {
        m_faults.clear();
        return ok({});
    }
    if (path == QLatin1String("/__control/settings") && post) {
        // Only the settings named in the body change, so they can be set one at a time.
        if (body.contains(QStringLiteral("approve_registrations")))
            m_approveRegistrations = body.value(QStringLiteral("approve_registrations")).toBool();
        if (body.contains(QStringLiteral("expires_in")))
            m_expiresIn = body.value(QStringLiteral("expires_in"));
        if (body.contains(QStringLiteral("is_outdated")))
            m_isOutdated = body.value(QStringLiteral("is_outdated")).toBool();
        if (body.contains(QStringLiteral("table_rows")))
            m_tableRows = body.value(QStringLiteral("table_rows")).toBool();
        if (body.contains(QStringLiteral("versions")))
            m_versions = body.value(QStringLiteral("versions")).toBool();
        if (body.contains(QStringLiteral("link_bytes_per_second")))
            m_linkBytesPerSecond = qMax<qint64>(0, qint64(body.value(QStringLiteral("link_bytes_per_second")).toDouble()));
        return ok({});
    }
    if (path == QLatin1String("/__control/streams") && get) {
        QJsonArray streams;
        for (const std::shared_ptr<Stream> &stream : std::as_const(m_streams)) {
            streams.append(QJsonObject{{QStringLiteral("path"), stream->path},
                                       {QStringLiteral("query"), stream->query},
                                       {QStringLiteral("size"), double(stream->size)},
                                       {QStringLiteral("sent"), double(stream->sent)},
                                       {QStringLiteral("state"), stream->state}});
        }
        return ok({{QStringLiteral("streams"), streams}});
    }
    if (path == QLatin1String("/__control/uploads") && get)
        return ok({{QStringLiteral("uploads"), m_uploads}});
    if (path == QLatin1String("/__control/logs") && get)
        return ok({{QStringLiteral("logs"), m_logs}});
    if (path == QLatin1String("/__control/rows") && get) {
        QJsonArray rows;
        const Domain &d = domain(query.queryItemValue(QStringLiteral("domain")));
        for (const StoredRow &row : d.tables.value(query.queryItemValue(QStringLiteral("table"))))
            rows.append(row.fields);
        return ok({{QStringLiteral("rows"), rows}});
    }
    if (path == QLatin1String("/__control/rows") && post) {
        Domain &d = domain(body.value(QStringLiteral("domain")).toString());
        const QString table = body.value(QStringLiteral("table")).toString();
        // A caller may place the change in the past or the future, which decides which terminals
        // still get it: those whose last asked time is earlier.
        const qint64 changedAt =
            qint64(body.value(QStringLiteral("changed_at")).toDouble(double(QDateTime::currentSecsSinceEpoch())));
        for (const QJsonValue &value : body.value(QStringLiteral("rows")).toArray()) {
            const QJsonObject fields = value.toObject();
            StoredRow &row = d.tables[table][keyOf(fields)];
            layOfficeChange(row, table, fields, m_versions);
            // Set even if the posted row altered nothing, unlike in syncDb(), so posting a row
            // again sends it out again.
            row.changedAt = changedAt;
            // Without "terminal" the writer is empty, which equals no signed-in terminal, so the
            // row goes to all of them. Naming one makes the row count as that terminal's own write
            // and leaves it out of its ordinary exchanges.
            row.writer = body.value(QStringLiteral("terminal")).toString();
        }
        return ok({});
    }
    if (path == QLatin1String("/__control/demo-order") && post) {
        Domain &d = domain(DemoPoint::Domain);
        int last = 0;
        // Order numbers are held as text; one that is not a whole number counts as 0. With "7" and
        // "12" stored, the new order is number 13.
        for (const StoredRow &row : d.tables.value(QStringLiteral("order")))
            last = qMax(last, row.fields.value(QStringLiteral("number")).toString().toInt());
        QList<int> menuIds;
        for (const QJsonValue &id : body.value(QStringLiteral("menu_ids")).toArray())
            menuIds.append(id.toInt());
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QMap<QString, QJsonArray> rows = DemoPoint::newOrder(last + 1, menuIds, now);
        // Refused before anything is stored, so a bad request leaves no half-made order behind.
        if (rows.isEmpty())
            return refusal(400, 0, QStringLiteral("menu_ids: one or more menu ids of the demonstration point"));
        for (auto it = rows.cbegin(); it != rows.cend(); ++it) {
            for (const QJsonValue &value : it.value()) {
                const QJsonObject fields = value.toObject();
                StoredRow &stored = d.tables[it.key()][keyOf(fields)];
                // Starts from a blank row, so no history or writer of an earlier row with the same
                // key is carried over.
                stored = StoredRow();
                stored.fields = fields;
                stored.changedAt = now;
                // A writer other than the asking terminal makes the rows due to it at its next
                // exchange.
                stored.writer = QStringLiteral("another-terminal");
            }
        }
        const QJsonObject order = rows.value(QStringLiteral("order")).first().toObject();
        return ok({{QStringLiteral("number"), order.value(QStringLiteral("number"))},
                   {QStringLiteral("uuid"), order.value(QStringLiteral("uuid"))}});
    }
    if (path == QLatin1String("/__control/points") && post) {
        // Lower case only, because domainOf() lowers the Host label: a point stored under capitals
        // could not be reached.
        static const QRegularExpression label(QStringLiteral("^[a-z0-9-]{1,63}$"));
        const QString name = body.value(QStringLiteral("domain")).toString();
        if (!label.match(name).hasMatch() || name == DemoPoint::Domain)
            return refusal(400, 0, QStringLiteral("domain: one DNS label in lower case, not the demonstration point's"));
        // Seeding an existing name lays the fresh rows over it. Terminals it had registered stay
        // so, and those listed below are added to them.
        seed(name, DemoPoint::tables(m_start, body.value(QStringLiteral("point_id")).toInt(2),
                                     body.value(QStringLiteral("name")).toString()));
        for (const QJsonValue &terminal : body.value(QStringLiteral("terminals")).toArray())
            domain(name).registered.insert(terminal.toString());
        return ok({});
    }
    if (path == QLatin1String("/__control/resources") && get) {
        const Domain &d = domain(query.queryItemValue(QStringLiteral("domain")));
        return ok({{QStringLiteral("items"), d.resources.value(query.queryItemValue(QStringLiteral("resource")))}});
    }
    if (path == QLatin1String("/__control/reset") && post) {
        reset();
        return ok({});
    }
    return refusal(404, 0, QStringLiteral("Unknown control path"));
}

#include "moc_cloudsimulator.cpp"
