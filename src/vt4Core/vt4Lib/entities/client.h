/*
 * Describes a synchronised row by pairing public fields with Q_PROPERTY entries, which the
 * reflective mapping works from.
 */
#pragma once

#include "entities/reflectivemapping.h"

// A customer of the loyalty programme.
class Client : public SyncEntityV2
{
    // Gives the class a meta-object without making it a QObject, so records stay copyable. A field
    // lacking its Q_PROPERTY line is absent from that meta-object, so a new column needs both.
    Q_GADGET
    Q_PROPERTY(int id MEMBER id FINAL)
    Q_PROPERTY(QString firstname MEMBER firstname FINAL)
    Q_PROPERTY(QString lastname MEMBER lastname FINAL)
    Q_PROPERTY(QString patronymic MEMBER patronymic FINAL)
    Q_PROPERTY(QString phone_number MEMBER phone_number FINAL)
    Q_PROPERTY(QString date_birth MEMBER date_birth FINAL)
    Q_PROPERTY(bool is_male MEMBER is_male STORED false FINAL)
    Q_PROPERTY(int bonus_balance MEMBER bonus_balance STORED false FINAL)
    Q_PROPERTY(QString card_number MEMBER card_number FINAL)
    Q_PROPERTY(QString comment MEMBER comment FINAL)
    Q_PROPERTY(QString email MEMBER email FINAL)
    Q_PROPERTY(bool is_active MEMBER is_active STORED false FINAL)
    Q_PROPERTY(int discount_id MEMBER discount_id FINAL)
    Q_PROPERTY(int total_spent MEMBER total_spent STORED false FINAL)
    Q_PROPERTY(qint64 deleted_at MEMBER deleted_at FINAL)
    VT_REFLECTIVE_ENTITY(Client)

public:
    static inline const QString staticTableName = QStringLiteral("client");

    int id = 0;
    QString firstname;
    QString lastname;
    QString patronymic;
    QString phone_number;
    QString date_birth;
    // Starts true, so a record where this was never set looks the same as one set to male.
    bool is_male = true;
    int bonus_balance = 0;
    QString card_number;
    QString comment;
    QString email;
    bool is_active = true;
    int discount_id = 0;
    int total_spent = 0;
    // Zero means no deletion time; jsonValue() would render it as null.
    qint64 deleted_at = 0;
};
