#pragma once

#include <QByteArray>
#include <QHash>
#include <QHttpServer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>

#include "services/syncdb/shared/recordhistory.h"

#include <memory>

class QHttpServerRequest;
class QHttpServerResponder;

// The cloud back office as the terminal sees it, on 127.0.0.1 only.
//
// Terminal API (under "/terminal"): registration, token and refresh, ping, sync-off, sync-db,
// logs, uploads, and the REST resources "orders", "warehouse/writeoffs", "warehouse/invoices"
// and "warehouse/inventories" (by id or uuid). The point's domain is the first label of the
// Host header. Every terminal request needs X-App, X-Version-Name and X-Version-Code (cloud
// codes 1004-1006); all but registration, token and ping need a bearer token (401).
// The domain "demo" is a seeded demonstration point open to any terminal uuid; any other
// well-formed domain starts empty and knows only the terminals registered with it.
// Replies are gzipped when the request accepts gzip. A create (POST to a collection) whose
// "uuid" names a document of that collection already is that document: it is answered with
// the stored one (200) and stores nothing, as a create sent again after a lost answer must be.
//
// sync-db keeps, per table and key, one record and what it keeps of the record's changes, and lays
// every uploaded row of a record with a time ("updated_at": integer seconds, or date-time text,
// taken in whole seconds) as the terminals lay their changes (RecordHistory), so that the cloud
// and every terminal end on the same record whatever order the changes come in. A row carrying
// its version ("updated_changes") is that change; one without (a terminal of an earlier version,
// or a relay that strips it) is its uploader's change made on the record the cloud holds. A row
// the control API stores is the back office's own change, made on the record as it stands: of its
// latest second when that is not before the change's time, so it is never lost behind a time
// stamped ahead of the clock. Shift rows, and rows without a time, are laid over as they come,
// as the terminals take them. The uploader gets the stored row back when its row is not what
// stands: older, other values, or of a second another terminal also changed.
// The download holds the rows changed since "updated_after" by other terminals (also those this
// request's upload then changed), and any row an upload of this request lost to or met at the
// same time (the uploader may not hold it). A download from the beginning ("updated_after" 0 or
// less: a terminal that holds nothing) holds every row, whoever wrote it last. A request whose
// "return_only[]" names only some of the tables the terminal's widest request named (its
// exchanges'), an asking back, holds every row of them changed since "updated_after", the asker's
// own last writes included. Rows go back shaped as rows of the cloud's tables (unless the setting
// "table_rows" is false): every column of their table and no other key, null where the cloud
// holds no value; a table of records with times has the column "updated_changes" too (the
// version standing in the record's latest second, for terminals of an earlier version), and a
// record whose changes the cloud keeps carries them under "updated_seconds"
// (RecordHistory::standingChanges()). A seeded point's tables have the columns of its seeded rows
// (an order has no discount bases, for one); another table has every key any of its rows was
// given.
//
// Without versions (the setting "versions" false, or --plain) it is the cloud as its public
// interface defines it, keeping no field beside the table's columns: uploads lose their
// "updated_changes" and "updated_seconds"; a row of the stored one's second or later sets the
// keys it carries (a null never empties a field a record keeps once set), an older one only
// fills those set-once fields the record lacks; downloads hand the table's columns alone.
//
// Control API for tests (no Host or headers needed), all JSON:
//   GET    /__control/health                 -> {"ok": true}
//   GET    /__control/requests               -> {"requests": [{method, path, query, host, domain,
//                                                 headers (lower-case names), body | body_size}]}
//   DELETE /__control/requests               clears the log
//   POST   /__control/faults  {path, kind, ...}  adds a fault for an exact path ("*" for all,
//                                                 "/prefix*" for a prefix); "times" limits it
//       kinds: refuse {status, code, message}   silent (never answers)   empty500
//              drop (read, then closed unanswered)   lost (handled, then closed unanswered)
//              encoding {encoding, gzip_body}   plain (never gzip)        expires_in {value|null}
//              delay {ms}   cut (body cut midway)   oversized {bytes, gzip}   raw {status, body, encoding}
//              status {status} (the path's own answer under that status, no Location; no body
//                               for 1xx, 204 and 304)
//   DELETE /__control/faults                 clears the faults
//   POST   /__control/settings {approve_registrations, expires_in, is_outdated, table_rows,
//                                     versions (false: the plain cloud above; a reset goes back
//                                     to the start's choice),
//                                     link_bytes_per_second (the terminals' answer bodies go at
//                                     that rate, as over a slow link; 0 or absent: at once)}
//   GET    /__control/streams                -> {"streams": [{path, query, size, sent, state}]}: the
//                                                 answers slowed by link_bytes_per_second, state
//                                                 "open", "done" (all handed to the socket) or
//                                                 "closed" (the client closed its connection first)
//   GET    /__control/uploads                -> {"uploads": [{domain, terminal, type, filename, size,
//                                                 sha256, content_base64 (up to 4 MiB)}]}
//   GET    /__control/logs                   -> {"logs": [{domain, terminal, entry}]}
//   GET    /__control/rows?domain=d&table=t  -> {"rows": [...]}
//   POST   /__control/rows {domain, table, rows, terminal, changed_at}  sets the rows' fields as the
//                                                 back office's own change at the rows' "updated_at"
//                                                 (else now), whatever the time stored, handed out as
//                                                 that terminal's change (at "changed_at", Unix
//                                                 seconds, when given; else now)
//   POST   /__control/demo-order {menu_ids: [1..7, ...]} -> {number, uuid}: a new paid order of "demo"
//                                                 (its order, receipt and items, one item per id, still
//                                                 to prepare) as another terminal uploads it; 400 for
//                                                 an id not on the menu or none
//   POST   /__control/points {domain, point_id, name, terminals: [uuid, ...]}  another restaurant:
//                                                 the domain gets the rows of "demo" (the same uuids)
//                                                 with its own point id and name, and knows the
//                                                 terminals listed as registered; others it knows
//                                                 only once they register. 400 for "demo" or a
//                                                 domain that is not one lower-case DNS label
//   GET    /__control/resources?domain=d&resource=orders -> {"items": [...]}
//   POST   /__control/reset                  forgets everything and seeds "demo" again
//
// With a repository folder (serveRepository, --repository) it is also the update repository:
// GET /updates/<path> answers the folder's files (updaterepository.h), under the same faults
// and request log; the base URL is then http://127.0.0.1:<port>/updates.
class CloudSimulator : public QObject
{
    Q_OBJECT
public:
    explicit CloudSimulator(QObject *parent = nullptr);

    // TLS with the given PEM files; call before listen().
    bool useTls(const QString &certificatePath, const QString &keyPath);
    // Listens on 127.0.0.1; port 0 takes a free one. Returns the port, 0 on failure.
    quint16 listen(quint16 port);
    // Serves the update repository from this folder.
    void serveRepository(const QString &folder) { m_repository = folder; }
    // false: the plain cloud, keeping no versions of the records' changes (also after a reset).
    void keepVersions(bool keep)
    {
        m_versionsAtStart = keep;
        m_versions = keep;
    }

    struct Fault {
        QString path;
        QString kind;
        int status = 400;
        int code = 0;
        QString message;
        QByteArray encoding;
        bool gzipBody = false;
        int delayMs = 0;
        qint64 bytes = 0;
        QJsonValue value;
        QByteArray body;
        int times = -1;
    };
    struct StoredRow {
        QJsonObject fields;
        qint64 changedAt = 0;
        QString writer;
        // What the cloud keeps of the record's changes, as a terminal keeps them. A row no change
        // here noted (a seeded one, or one last set without versions) starts, when first needed,
        // as a stored record of its own second (RecordHistory::ofStored()).
        RecordHistory history;
        bool noted = false;
    };
    struct Domain {
        QSet<QString> registered;
        QSet<QString> pending;
        // table -> key -> row
        QMap<QString, QMap<QString, StoredRow>> tables;
        // table -> the columns of a seeded table
        QMap<QString, QStringList> columns;
        // resource -> items
        QMap<QString, QJsonArray> resources;
        // terminal -> the widest table list it named in a sync-db request (its exchanges')
        QHash<QString, QSet<QString>> widestAsks;
        int nextResourceId = 1000;
    };
    struct Token {
        QString domain;
        QString terminal;
        QString refresh;
    };
    struct Reply {
        int status = 200;
        QByteArray body;
        QByteArray contentType = QByteArrayLiteral("application/json");
        QByteArray encoding; // set by a fault
        bool mayGzip = true;
        bool silent = false;
        // Of the request answered, for the streams' log.
        QString path;
        QString query;
    };
    // An answer trickled at the link's rate.
    struct Stream {
        QString path;
        QString query;
        qint64 size = 0;
        qint64 sent = 0;
        // "open", "done" (every byte handed to the socket) or "closed" (the client closed first).
        QString state = QStringLiteral("open");
    };

private:
    using Responder = std::shared_ptr<QHttpServerResponder>;

    void handle(const QHttpServerRequest &request, QHttpServerResponder &&responder);
    void answer(const QHttpServerRequest &request, const Responder &responder);
    Reply route(const QHttpServerRequest &request, const Fault *tokenFault);
    Reply control(const QHttpServerRequest &request);
    // `control`: an answer of the control API, never slowed by the link setting.
    void write(const Responder &responder, Reply reply, bool acceptsGzip, const Fault *fault, bool control = false);
    // Writes the body at the link's rate, in slices 50 times a second, and notes how it ends.
    void trickle(const Responder &responder, const QByteArray &body, const Reply &reply);
    void logRequest(const QHttpServerRequest &request, const QString &domain);
    bool takeFault(const QString &path, Fault *fault);
    void reset();
    // Stores the rows of a point under the domain `name`, as older than any terminal's change.
    void seed(const QString &name, const QMap<QString, QJsonArray> &rows);

    Reply registration(const QHttpServerRequest &request, const QString &domain);
    Reply token(const QHttpServerRequest &request, const QString &domain, const Fault *fault);
    Reply syncDb(const QHttpServerRequest &request, const QString &domain, const Token &token);
    Reply logs(const QHttpServerRequest &request, const QString &domain, const Token &token);
    Reply upload(const QHttpServerRequest &request, const QString &domain, const Token &token, const QString &type);
    Reply resource(const QHttpServerRequest &request, const QString &domain, const QString &rest);

    Domain &domain(const QString &name);
    QString keyOf(const QJsonObject &fields) const;

    QHttpServer m_server;
    qint64 m_start;
    QHash<QString, Domain> m_domains;
    QHash<QString, Token> m_access;
    QHash<QString, QString> m_refresh; // refresh token -> access token
    QList<Fault> m_faults;
    QJsonArray m_requests;
    QJsonArray m_uploads;
    QJsonArray m_logs;
    bool m_approveRegistrations = true;
    QJsonValue m_expiresIn = 3600;
    bool m_isOutdated = false;
    bool m_tableRows = true;
    // Keeps the records' versions and hands them out; false: the plain cloud.
    bool m_versions = true;
    bool m_versionsAtStart = true;
    // Bytes a second of the terminals' answers (their bodies); 0: as fast as the socket takes them.
    qint64 m_linkBytesPerSecond = 0;
    // Answers held back by "silent"; dropped when their connection closes.
    QList<Responder> m_held;
    QList<std::shared_ptr<Stream>> m_streams;
    QString m_repository;
};
