#pragma once

#include "flows/iflow.h"

#include <QDate>

class Discount;

// "create_client": without "uuid" a new loyalty client with its programme's starting bonus
// (welcome bonus, plus the birthday bonus inside the birthday period); with the uuid of a stored
// client, an overwrite of its personal data (id, created_at, bonus balance, activity, total
// spent and deletion time kept). Arguments "fullname" (last name, first name, patronymic),
// "uuid", "discountId", "bornDate" ("yyyy-MM-dd", stored as sent), "phone", "isMale", "email",
// "cardNumber", "comment"; a missing (or null) key clears its field.
// Refusals, all before anything is written: ["Невозможно создать", what is wrong] for a missing
// or blank "fullname", an argument of the wrong JSON type ("discountId" a whole number from 0,
// "isMale" a boolean, the rest texts) or a text past its length (fullname 255, uuid 64,
// bornDate 32, phone 32, email 254, cardNumber 64, comment 1000); ["Невозможно создать", the
// rule's text] when another live client has the same person, phone, e-mail or card;
// ["Клиент не найден", ""] for a uuid naming no client.
// Announces "client" after the commit.
class CreateClientFlow : public IFlow
{
public:
    CreateClientFlow(AppEnv *env, AppServices services, QJsonObject args);

    // Pool body: the rule's reads, the client and its journal row in one write-locked
    // transaction.
    QFuture<QList<QJSValue>> run() override;

    // Whether the programme's birthday bonus applies: a valid birth date, a bonus that is not 0,
    // and an anniversary (last, this or next year) within [today - before days, today + after
    // days], both ends included. 29 February falls on 28 February in other years; a negative
    // day count counts as 0.
    static bool isBirthdayPeriod(const QDate &birthDate, const Discount &discount, const QDate &today);

    struct Name
    {
        QString lastname;
        QString firstname;
        QString patronymic;
    };
    // Three or more words: last, first, patronymic (the rest dropped); two: last and first;
    // fewer: the whole text, as sent, is the last name.
    static Name splitName(const QString &fullname);

private:
    QJsonObject m_client;
};
