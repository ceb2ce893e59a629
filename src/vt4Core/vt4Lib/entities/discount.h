/*
 * Holds one discount row as plain fields, with the text constants for its type, entity and target
 * beside them. Data goes one way, from a query through fromRow() into memory, as the class
 * declares no conversion back.
 */
#pragma once

#include "entities/baseentity.h"

// One discount programme from the reference data (read only).
class Discount : public BaseEntity
{
public:
    static inline const QString staticTableName = QStringLiteral("discount");
    static inline const QString TYPE_SIMPLE = QStringLiteral("simple");
    static inline const QString TYPE_N_PLUS_ONE = QStringLiteral("n_plus_one");
    static inline const QString TYPE_CLIENT_SIMPLE = QStringLiteral("client_simple");
    static inline const QString TYPE_CLIENT_BONUS = QStringLiteral("client_bonus");
    // A real text, not an empty one: a default-built record has an empty entity, which differs
    // from this.
    static inline const QString ENTITY_NONE = QStringLiteral("non_entity");
    static inline const QString ENTITY_MENU = QStringLiteral("menu");
    static inline const QString ENTITY_MENU_CATEGORY = QStringLiteral("menu_category");
    static inline const QString FOR_RECEIPT = QStringLiteral("receipt");
    static inline const QString FOR_RECEIPT_ITEM = QStringLiteral("receipt_item");

    int id = 0;
    QString type;
    QString name;
    int percent = 0;
    int sum = 0;
    QString description;
    QString entity;
    QString entity_io_type;
    QString calc_type;
    // The underscore is needed because for is a C++ keyword, so the member name and the column
    // name differ.
    QString for_; // column and JSON key "for"
    bool is_active = false;
    bool is_default = false;
    bool is_steps = false;
    int birthday_bonus = 0;
    int birthday_before_days = 0;
    int birthday_after_days = 0;
    int bonus_expired_days = 0;
    int maximum_payment_with_bonus = 0;
    int welcome_bonus = 0;
    QString schedule;
    // Starts true, yet fromRow() gives false when the column is missing or NULL.
    bool is_replenishment_with_expense_bonus = true;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;

    QString tableName() const override { return staticTableName; }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    // An inactive or deleted discount is still valid here; is_active and deleted_at must be
    // checked separately.
    bool isValid() const override { return id != 0; }
};
