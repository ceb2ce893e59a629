#pragma once

#include "entities/keg.h"
#include "entities/tap.h"

#include <QFuture>
#include <QString>

#include <utility>

// Reads of one tap, keyed by its id as text. The key is compared with the integer column
// as a number, so "12", "012" and " 12" all name tap 12.
class TapLogic
{
public:
    explicit TapLogic(QString id) : m_id(std::move(id)) {}

    QFuture<Tap> tap();
    // The keg standing on the tap; a free tap and an unknown one both give an invalid Keg.
    QFuture<Keg> keg();
    // A live (not soft-deleted) keg standing on the tap other than `exceptKegUuid`; an invalid
    // Keg when there is none. What decides whether a tap is taken.
    QFuture<Keg> liveKeg(const QString &exceptKegUuid = QString());

private:
    QString m_id;
};
