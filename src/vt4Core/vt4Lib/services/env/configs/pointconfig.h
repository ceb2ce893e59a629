/*
 * Holds the venue's settings as plain public fields, filled from JSON by one constructor and
 * written back by toJSON, along with the text constants for order numbering.
 */
#pragma once

#include "services/env/iconfig.h"

// The point (the venue) as configured in the cloud; row "point".
class PointConfig : public IConfig
{
public:
    PointConfig();
    explicit PointConfig(const QJsonObject &json);

    // The values of type_numbering_orders: which orders the next order number follows.
    struct TypeNumberingOrders
    {
        // These constants must match the stored strings exactly, including case, because the field
        // keeps the raw text.
        static inline const QString NUMBERING_SHIFT_WITHOUT_DELETED = QStringLiteral("shift_without_deleted");
        static inline const QString NUMBERING_SHIFT_WITH_DELETED = QStringLiteral("shift_with_deleted");
        static inline const QString NUMBERING_POINT_WITHOUT_DELETED = QStringLiteral("point_without_deleted");
        static inline const QString NUMBERING_POINT_WITH_DELETED = QStringLiteral("point_with_deleted");
        static inline const QString NUMBERING_LOOP_100_WITHOUT_DELETED = QStringLiteral("loop_100_without_deleted");
        static inline const QString NUMBERING_LOOP_100_WITH_DELETED = QStringLiteral("loop_100_with_deleted");
    };

    QString name() const override { return QStringLiteral("point"); }
    QJsonObject toJSON() const override;

    // -1 means that no point id has been loaded.
    int id = -1;
    QString pointName; // JSON "name" (name() is the row key)
    QString address;
    QString timezone;
    QString receipt_image_base64;
    QString check_markcode_mode;
    // Holds one of the TypeNumberingOrders texts once read from JSON, or an empty string after
    // default construction.
    QString type_numbering_orders;
    bool is_module_tables = false;
    bool is_send_to_work = false;
    bool is_module_finance = false;
    bool is_skip_markcode = false;
    bool is_module_screens = false;
    bool is_print_order_number_on_fiscal = false;
    bool markcode_online_is_test = false;
    int markcode_online_timeout = 1500;
    bool is_module_waiter = false;
    // Both constructors give "standard" when no other value is supplied.
    QString payment_schema = QStringLiteral("standard");
};
