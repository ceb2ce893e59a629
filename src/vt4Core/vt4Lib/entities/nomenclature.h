/*
 * Declares a stock item that is loaded from a row and then asked what kind of drink it is. The
 * answers depend only on sale_specification, compared with the constants declared here, so that
 * field must be loaded before any of the tests is used.
 */
#pragma once

#include "entities/baseentity.h"

// One stock item behind menu items and recipes (read only).
class Nomenclature : public BaseEntity
{
public:
    // These texts are compared exactly, case included, with what the database holds, so changing
    // one makes existing rows stop matching.
    static inline const QString SALE_SPECIFICATION_SIMPLE = QStringLiteral("simple");
    static inline const QString SALE_SPECIFICATION_CIGARETTE = QStringLiteral("cigarette");
    static inline const QString SALE_SPECIFICATION_KEG_ALCOHOL = QStringLiteral("keg_alcohol");
    static inline const QString SALE_SPECIFICATION_KEG_NON_ALCOHOL = QStringLiteral("keg_non_alcohol");
    static inline const QString SALE_SPECIFICATION_STRONG_ALCOHOL = QStringLiteral("strong_alcohol");
    static inline const QString SALE_SPECIFICATION_LIGHT_ALCOHOL = QStringLiteral("light_alcohol");

    int id = 0;
    QString uuid;
    int category_id = 0;
    QString type;
    QString name;
    QString sale_specification;
    int default_quantity_gross = 0;
    int default_quantity_net = 0;
    int default_quantity = 0;
    int default_quantity_writeoff = 0;
    int default_cold_percent = 0;
    int default_hot_percent = 0;
    QString description;
    QString compound;
    QString allergens;
    double carbohydrate = 0.0;
    double fat = 0.0;
    double protein = 0.0;
    double kilocalories = 0.0;
    qint64 created_at = 0;
    qint64 updated_at = 0;
    qint64 deleted_at = 0;
    QString image;
    QString measurement;
    QString measurement_code;

    QString tableName() const override { return QStringLiteral("nomenclature"); }
    // Reads every column by name; a missing column or NULL gives 0, empty or false.
    void fromRow(const QSqlQuery &query) override;
    bool isValid() const override { return id != 0; }
    // The tests overlap: a strong or light item is also alcohol, and an alcoholic keg is both
    // alcohol and keg. Don't treat them as exclusive cases in an if-else chain without minding the
    // order.
    bool isAlcohol() const;
    bool isKeg() const;
    bool isStrongAlcohol() const;
    bool isLightAlcohol() const;
};
