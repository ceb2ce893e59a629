/*
 * Declares a sales menu item as plain members mirrored by Qt properties, which the reflective
 * mapping works from. The item refers to its category, stock item, department and payment object
 * by integer id, and holds its own copies of the descriptive and nutrition fields that
 * Nomenclature also has. Favourite and stop state are kept on the item itself as a flag with a
 * user and a time.
 */
#pragma once

#include "entities/reflectivemapping.h"

// One item of the sales menu; the table is keyed by id. Declares its own updated_at and
// created_at.
class Menu : public SyncEntityV2
{
    // Property and member must agree in name and type, since MEMBER gives direct access to the
    // field. FINAL states that no derived class overrides the property.
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(int category_id MEMBER category_id FINAL)
    Q_PROPERTY(QString legal_entity_uuid MEMBER legal_entity_uuid FINAL)
    Q_PROPERTY(QString name MEMBER name FINAL)
    Q_PROPERTY(QString vat MEMBER vat FINAL)
    Q_PROPERTY(QString taxation MEMBER taxation FINAL)
    Q_PROPERTY(int price MEMBER price STORED false FINAL)
    Q_PROPERTY(int min_price MEMBER min_price FINAL)
    Q_PROPERTY(bool is_bulk MEMBER is_bulk STORED false FINAL)
    Q_PROPERTY(bool is_active MEMBER is_active STORED false FINAL)
    Q_PROPERTY(bool is_free_price MEMBER is_free_price STORED false FINAL)
    Q_PROPERTY(int sort_position MEMBER sort_position STORED false FINAL)
    Q_PROPERTY(int nomenclature_id MEMBER nomenclature_id FINAL)
    Q_PROPERTY(int department_id MEMBER department_id FINAL)
    Q_PROPERTY(QString image MEMBER image FINAL)
    Q_PROPERTY(QString icon MEMBER icon FINAL)
    Q_PROPERTY(QString icon_color MEMBER icon_color FINAL)
    Q_PROPERTY(QString description MEMBER description FINAL)
    Q_PROPERTY(QString compound MEMBER compound FINAL)
    Q_PROPERTY(QString allergens MEMBER allergens FINAL)
    Q_PROPERTY(double carbohydrate MEMBER carbohydrate FINAL)
    Q_PROPERTY(double fat MEMBER fat FINAL)
    Q_PROPERTY(double protein MEMBER protein FINAL)
    Q_PROPERTY(double kilocalories MEMBER kilocalories FINAL)
    Q_PROPERTY(QString measurement MEMBER measurement FINAL)
    Q_PROPERTY(int measurement_code MEMBER measurement_code FINAL)
    Q_PROPERTY(int kkt_payment_object_id MEMBER kkt_payment_object_id FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    Q_PROPERTY(qint64 updated_at MEMBER updated_at FINAL)
    Q_PROPERTY(qint64 created_at MEMBER created_at FINAL)
    Q_PROPERTY(bool is_favorite MEMBER is_favorite STORED false FINAL)
    Q_PROPERTY(int favorite_by MEMBER favorite_by FINAL)
    Q_PROPERTY(qint64 favorite_at MEMBER favorite_at FINAL)
    Q_PROPERTY(bool is_stopped MEMBER is_stopped STORED false FINAL)
    Q_PROPERTY(int stopped_by MEMBER stopped_by FINAL)
    Q_PROPERTY(qint64 stopped_at MEMBER stopped_at FINAL)
    Q_PROPERTY(QString stopped_comment MEMBER stopped_comment FINAL)
    Q_PROPERTY(QString background_color MEMBER background_color FINAL)
    Q_PROPERTY(double max_discount_percent MEMBER max_discount_percent STORED false FINAL)
    Q_PROPERTY(double max_expense_bonus_percent MEMBER max_expense_bonus_percent STORED false FINAL)
    Q_PROPERTY(double max_replenishment_bonus_percent MEMBER max_replenishment_bonus_percent STORED false FINAL)
    VT_REFLECTIVE_ENTITY(Menu)

public:
    static inline const QString staticTableName = QStringLiteral("menu");

    int id = 0;
    // 0 matches no valid category, because MenuCategories::isValid() rejects id 0. The same holds
    // for nomenclature_id and kkt_payment_object_id with their own types.
    int category_id = 0;
    // The text members here have no initialiser and so start as null strings, unlike those of Keg
    // that are set to an empty literal.
    QString legal_entity_uuid;
    QString name;
    QString vat;
    QString taxation;
    int price = 0;
    int min_price = 0;
    bool is_bulk = false;
    bool is_active = false;
    bool is_free_price = false;
    int sort_position = 0;
    int nomenclature_id = 0;
    int department_id = 0;
    QString image;
    QString icon;
    QString icon_color;
    QString description;
    QString compound;
    QString allergens;
    double carbohydrate = 0.0;
    double fat = 0.0;
    double protein = 0.0;
    double kilocalories = 0.0;
    QString measurement;
    // An int here but a QString in Nomenclature, so copying one to the other needs a conversion,
    // and text that is not a number would give 0.
    int measurement_code = 0;
    int kkt_payment_object_id = 0;
    qint64 deleted_at = 0;
    qint64 updated_at = 0;
    qint64 created_at = 0;
    // The flag, the user and the time are independent members. Code that changes the flag has to
    // update favorite_by and favorite_at as well, or they will describe an earlier state.
    bool is_favorite = false;
    int favorite_by = 0;
    qint64 favorite_at = 0;
    // Works like the favourite group, with a comment added; clearing is_stopped alone leaves the
    // old user, time and comment in place.
    bool is_stopped = false;
    int stopped_by = 0;
    qint64 stopped_at = 0;
    QString stopped_comment;
    QString background_color;
    // These three ceilings start at 100, not 0 like the other numbers, so a freshly built item
    // carries the full percentage. Starting them at 0 would make a new item read as allowing no
    // discount and no bonus.
    double max_discount_percent = 100.0;
    double max_expense_bonus_percent = 100.0;
    double max_replenishment_bonus_percent = 100.0;
};
