#pragma once

#include <QHash>
#include <QJsonArray>
#include <QString>

class ReceiptItemStatusAt;
class SyncModel;

// A kitchen line has one kitchen-times record. Two can meet on a terminal all the same: one an
// earlier version made under an id of its own when the line was started, and the one a ready
// step made under the line's id (ReceiptItemStatusAt::uuidFor()) where the first had not come
// yet (cut off, or before the first exchange after an update). Once both are here they are
// folded into one: the record made elsewhere stays and takes the times it lacks from the other
// (a start and a ready time are each set once), and the other is removed (`deleted_at`). Both
// changes are this terminal's own, journalled for the other terminals and the cloud, so every
// view ends with the one record, terminals of the earlier version too.
//
// A terminal of the earlier version makes a line ready without touching a record it does not
// hold: a line that a row from elsewhere makes ready here, whose record lacks the ready time,
// takes the time of that row (ReadySteps), journalled the same way.
//
// A time that cannot be one (isTime()) counts as none: it is replaced where a real one is known.
// Every row journalled here of a record carries what each record holds (its line, its creator,
// creation and change times and the real kitchen times, besides its uuid), so a view that lacks
// the record, or holds it without its start or its creator, gets a whole one.
namespace KitchenRecords {

// Whether `value` (Unix seconds) can be a kitchen time on this terminal at `now`: after 1970 and
// at most a day past this terminal's clock.
bool isTime(qint64 value, qint64 now);

// Marks the record's creator among its changed fields when it names one: a terminal that makes a
// line's record without knowing who started the line (0) leaves it to the rows that know. Every
// row of a record that names it carries it: the row that brought it to a terminal may have been
// taken where nothing journalled it for the cloud (a terminal that became the master since, say).
void markAuthor(ReceiptItemStatusAt &record);

// The kitchen-times `rows` (of any source, about to be written) with each time that cannot be one
// given as none (null), and those times cleared in the stored records the rows name: a start or
// ready time is set once, so an impossible one would keep the real one out. Runs on the calling
// thread's connection inside the caller's transaction; throws DBException.
QJsonArray withRealTimes(const QJsonArray &rows);

// Folds the records of the lines that the kitchen-times `rows` (of any source, just written)
// belong to. Runs on the calling thread's connection inside the caller's transaction, writing
// through `journal`; throws DBException.
void foldLinesOf(const QJsonArray &rows, SyncModel *journal);

// The lines that rows of `receipt_item` from elsewhere (other terminals, the cloud) make ready
// here: read before the rows are written, completed after them (and after any kitchen-times
// rows that came with them, which may bring the ready time themselves). A line counts when
// this terminal held it in another state, or held only its record; a line first seen ready
// brings its record, if any, itself.
class ReadySteps
{
public:
    // Reads which lines `lineRows` would make ready, on the calling thread's connection; throws
    // DBException.
    explicit ReadySteps(const QJsonArray &lineRows);

    // Gives each line that is ready now and whose live records hold no ready time the time of the
    // row that made it ready: the record that stays of its records takes it, or a record under
    // the line's id is made. In one transaction scope on the calling thread's connection
    // (nesting in the caller's), through `journal`; throws DBException.
    void complete(SyncModel *journal) const;

private:
    // line uuid -> time of the row that makes it ready
    QHash<QString, qint64> m_lines;
};

} // namespace KitchenRecords
