/*
 * Names the strings used in the status fields of ReceiptItem, with one struct for each field.
 * Those fields are plain QStrings, so the compiler does not tie a field to its struct, and
 * "pending" from one struct equals "pending" from another. The sets are not interchangeable,
 * though: some checks have values that others lack. A field that was never set is empty and
 * matches none of the constants.
 */
#pragma once

#include <QString>

// The values of ReceiptItem::status (the kitchen state of a line).
struct ReceiptItemStatus
{
    // A line can be ready without a known start, in which case ReceiptItemStatusAt holds 0 in
    // preparing_at, so "ready" does not prove that the time of "preparing" was recorded.
    static inline const QString PENDING_STATUS = QStringLiteral("pending");
    static inline const QString PREPARING_STATUS = QStringLiteral("preparing");
    static inline const QString READY_STATUS = QStringLiteral("ready");
};

// The values of the marking-check status fields of ReceiptItem.
struct ReceiptItemRrStatus
{
    static inline const QString PENDING_STATUS = QStringLiteral("pending");
    static inline const QString SUCCESS_STATUS = QStringLiteral("success");
    static inline const QString BLOCKED_STATUS = QStringLiteral("blocked");
    static inline const QString ERROR_STATUS = QStringLiteral("error");
    static inline const QString CANCEL_STATUS = QStringLiteral("cancel");
};

// Values of lmchz_status. They match the five strings of ReceiptItemRrStatus but are defined
// separately, so a change to one struct does not reach the other.
struct ReceiptItemLmchzStatus
{
    static inline const QString PENDING_STATUS = QStringLiteral("pending");
    static inline const QString SUCCESS_STATUS = QStringLiteral("success");
    static inline const QString BLOCKED_STATUS = QStringLiteral("blocked");
    static inline const QString ERROR_STATUS = QStringLiteral("error");
    static inline const QString CANCEL_STATUS = QStringLiteral("cancel");
};

// Values of oism_status. This is the one set with "decision", so code shared with the other checks
// needs a branch for it.
struct ReceiptItemOismStatus
{
    static inline const QString PENDING_STATUS = QStringLiteral("pending");
    static inline const QString SUCCESS_STATUS = QStringLiteral("success");
    static inline const QString BLOCKED_STATUS = QStringLiteral("blocked");
    static inline const QString DECISION_STATUS = QStringLiteral("decision");
    static inline const QString ERROR_STATUS = QStringLiteral("error");
    static inline const QString CANCEL_STATUS = QStringLiteral("cancel");
};

// Values of egais_status. There is no "cancel" here, so code that handles cancelled checks in
// general cannot take that constant from this struct.
struct ReceiptItemEgaisStatus
{
    static inline const QString PENDING_STATUS = QStringLiteral("pending");
    static inline const QString SUCCESS_STATUS = QStringLiteral("success");
    static inline const QString BLOCKED_STATUS = QStringLiteral("blocked");
    static inline const QString ERROR_STATUS = QStringLiteral("error");
};

// Values of tspiot_status, the same five strings as for rr_status and lmchz_status.
struct ReceiptItemTsPiotStatus
{
    static inline const QString PENDING_STATUS = QStringLiteral("pending");
    static inline const QString SUCCESS_STATUS = QStringLiteral("success");
    static inline const QString BLOCKED_STATUS = QStringLiteral("blocked");
    static inline const QString ERROR_STATUS = QStringLiteral("error");
    static inline const QString CANCEL_STATUS = QStringLiteral("cancel");
};
