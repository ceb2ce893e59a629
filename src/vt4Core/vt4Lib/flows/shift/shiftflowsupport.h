#pragma once

#include "entities/shift.h"
#include "entities/shiftamount.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

class AppEnv;

// What the shift flows share: the cash balances of an opening or a closing, the check of a
// caller-chosen uuid, and the write of shifts with the list model following the commit.
namespace ShiftFlows {

struct Balances
{
    QList<ShiftAmount> amounts;
    // The 32-bit sum of the amounts (minor units).
    qint32 total = 0;
};

// One ShiftAmount of `type` per JSON object of `elements` ("legal_entity_id", "amount"; 0 when
// absent), in order, stamped `now`; elements of any other JSON type are skipped.
Balances balances(const QJsonArray &elements, const QString &shiftUuid, const QString &type, qint64 now);

// The uuid of a shift about to be made: the caller's "uuid" when the arguments hold one, else
// a fresh one. Read when the flow is built.
QString newShiftUuid(const QJsonObject &args);

// Throws TextException(refusal, ...) when `uuid` is empty or a stored shift has it already: a
// new shift never overwrites a row (the table replaces on a uuid conflict). Reads on the
// calling thread's connection.
void requireUnusedUuid(const QString &uuid, const QString &refusal);

// Sets the updated_at of a stored shift about to be written again: `time`, or one second past
// the updated_at it holds when that is not earlier. Whoever tells versions of a shift apart by
// uuid and updated_at (AppEnv, the other terminals) then always sees the change, also one made
// within the same second as the last.
void touch(Shift &shift, qint64 time);

// Writes the shifts and amounts with their journal rows inside the caller's transaction; the
// shift list shows the shifts once that commits.
void store(AppEnv *env, const QList<Shift> &shifts, const QList<ShiftAmount> &amounts = {});

} // namespace ShiftFlows
