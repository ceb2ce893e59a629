#pragma once

#include <QJsonArray>

class SyncModel;

// A kitchen line has one kitchen-times record. Two can meet on a terminal all the same: one an
// earlier version made under an id of its own when the line was started, and the one a ready
// step made under the line's id (ReceiptItemStatusAt::uuidFor()) where the first had not come
// yet (cut off, or before the first exchange after an update). Once both are here they are
// folded into one: the record made elsewhere stays and takes the times it lacks from the other
// (a start and a ready time are each set once), and the other is removed (`deleted_at`). Both
// changes are this terminal's own, journalled for the other terminals and the cloud, so every
// view ends with the one record, terminals of the earlier version too.
namespace KitchenRecords {

// Folds the records of the lines that the kitchen-times `rows` (of any source, just written)
// belong to. Runs on the calling thread's connection inside the caller's transaction, writing
// through `journal`; throws DBException.
void foldLinesOf(const QJsonArray &rows, SyncModel *journal);

} // namespace KitchenRecords
