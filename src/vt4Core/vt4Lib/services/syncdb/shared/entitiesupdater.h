#pragma once

#include <QFuture>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class AppEnv;
class LogicService;

// Applies batches of rows that other terminals changed ({"table": [row, ...], ...}) to the
// local database. Eleven tables are handled (client, keg, keg_action, order, receipt,
// receipt_item, receipt_item_recipe_change, receipt_item_status_at, receipt_payment, shift,
// shift_transaction); any other key is skipped with a log line. Every value is written
// through the records' bound statements.
//
// A row is merged with the stored record of its uuid under RecordMerge's rule (a row of a later
// second wins; a change of an earlier second sets only the fields no later change set; of the
// record's own second, a version that holds the others stands over them, and two that tie
// settle as one whole the same way on every terminal; a null never takes a set-once value, nor
// any value of a hollow record). A row that changes nothing writes nothing. Rows of one record
// in one batch are laid over it as one where the later was made on the earlier, and in turn
// otherwise. Shift and recipe-change rows are laid over the stored record without comparing
// times (a recipe change found by its uuid, live ones only).
//
// Rows a peer sends again to catch up (Arrival::Repeat) are taken only where newer than the
// stored record, shift and recipe-change rows too: one of the record's own second only over
// versions it holds, one of an earlier second only in fields no later change set (it may still
// fill a hollow record, below). Such rows were sent before, and what the terminals settled since
// (through the cloud too) must stand. Closing a shift is one way:
// a repeated row that closes an open shift is taken whatever its time (the closing
// terminal's clock may be behind), and one that would open a closed shift again never is.
//
// A record created from a row that was not its creation and lacked a value every created
// record of its table holds (a change that left before the row creating the record) is
// remembered in point.db (PartialRecords), with the time of the change that set each of its
// fields (this terminal's own changes too): an older row for it then fills the fields no newer
// change has set, and keeps the record's time. The cloud's download and whole tables from
// another terminal complete such a record by the same rule. Once it holds what every created
// record holds, or its creating row came, it is an ordinary record again. A row stamped more
// than a day past this terminal's clock is refused with a log line: it would make every later
// change of its record look older.
//
// Threads: lives on the main thread. Batches run one at a time, in the order update() was
// called, on the global pool (each on that thread's own connection). The signals are emitted
// on the updater's own thread, after the batch's writes, in the order told below. The main
// thread never waits for a batch; a destroyed updater drops the batches still queued, and a
// running one finishes without signalling.
class EntitiesUpdater : public QObject
{
    Q_OBJECT
public:
    EntitiesUpdater(AppEnv *env, LogicService *logic, QObject *parent = nullptr);
    ~EntitiesUpdater() override;

    // How a batch came: as its rows were made, or sent again by a peer catching up.
    enum class Arrival { Live, Repeat };
    // Who keeps a batch's rows until the cloud has them. Another terminal's rows stay in its
    // own journal (Received): nothing is journalled here. A waiter hands its changes to the
    // terminal it is linked to (Own): each row that changes a record, or ties with the version it
    // holds and loses, is journalled here as this terminal's own change, as it travels on (see
    // needBackSync), in the transaction that writes its table, and announced once that commits
    // (SyncModel::inserted); when the journal cannot be written, neither is the table. A row that
    // changes nothing, or the same change sent again, is not journalled again. A batch holding a
    // change that ties with another place's of a second this terminal keeps no note of is
    // refused whole (its future fails, naming the record), before anything of it is written.
    enum class Journal { Received, Own };

    // Queues the batch and returns at once. The future finishes when the batch has been
    // applied, with the rows needBackSync carries for it; it fails (TextException naming the
    // tables) when a table could not be read or written, and is cancelled when the updater died
    // before the batch ran.
    QFuture<QJsonObject> update(const QJsonObject &batch, Arrival arrival = Arrival::Live,
                                Journal journal = Journal::Received);
    // Drops the batches not yet started (their futures are cancelled); a running one finishes.
    void discardQueued();

    // The tables a batch may carry; other keys are skipped.
    static const QStringList &tables();

    // Why a batch a waiter hands over cannot be taken, or none (isNone()). The waiter counts
    // its rows sent once they are taken, so none may be skipped silently as a terminal's may
    // (its maker keeps those): every row must be of a table of tables(), carry its uuid, and
    // carry the time it was made ("updated_at"), a whole number of seconds after 1970 at most a
    // day past this terminal's clock, and carry for each field of its record a value that field
    // reads as its own type (ReflectiveMapping::readsJson(): not a text in a number, nor an
    // object in a text), or null. Per row, on the rows alone: nothing is read from the database.
    struct Refusal
    {
        QString reason;      // a word for the log line: "table", "uuid", "time" or "field"
        QString message;     // for the waiter's user
        QString description; // the table, the row's place and its uuid; never its values
        bool isNone() const { return reason.isEmpty(); }
    };
    static Refusal refusalOf(const QJsonObject &batch);

Q_SIGNALS:
    // Once per batch, after its last table: the rows applied (and, of a live batch, equal
    // rows that changed nothing), by table, each with the keys it carried and the values as
    // stored. Refused rows and tables that are not synchronised never travel on. The equal
    // rows travel because the cloud takes the later of two rows of the same time, and their
    // sender uploads its own until the master answers: the master's copy, sent after it,
    // leaves the cloud on the values the terminals keep. A repeated row of the same time
    // travels not: sent again, it would make the cloud take a settled row once more.
    void needBackSync(QJsonObject changes);
    void generalShiftOpen();
    void generealShiftClose();
    // After the "shift" and the "order" table.
    void updateEnvEntity(QString table);

public:
    struct State;

private:
    std::shared_ptr<State> m_state;
};
