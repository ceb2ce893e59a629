#pragma once

#include <QFuture>
#include <QJsonObject>
#include <QObject>

// Reads the promotional images meant for the order screen and announces them, as
// {"promo_images": [...]}, once per reload. Holds nothing between reloads; a failed read
// announces nothing and fails the returned future.
class PromoImageModel : public QObject
{
    Q_OBJECT
public:
    explicit PromoImageModel(QObject *parent = nullptr);

public Q_SLOTS:
    // The future finishes after `updated` was emitted (from the thread that read the rows).
    QFuture<void> update();

Q_SIGNALS:
    void updated(QJsonObject images);
};
