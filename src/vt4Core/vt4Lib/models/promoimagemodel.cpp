/*
 * Reads the order screen's images on each update() and passes them on as JSON through a signal.
 */
#include "models/promoimagemodel.h"

#include "entities/promoimage.h"
#include "kktPrintingShared/futurechain.h"
#include "shared/querylogic.h"

#include <QJsonArray>

PromoImageModel::PromoImageModel(QObject *parent) : QObject(parent) {}

QFuture<void> PromoImageModel::update()
{
    const QFuture<QJsonObject> read =
        QueryLogic::run(QStringLiteral("SELECT * FROM `promo_image` WHERE is_order_screen = 1;"), {}, [](QSqlQuery &query) {
            QJsonArray images;
            while (query.next()) {
                PromoImage image;
                image.fromRow(query);
                // Invalid images are skipped; if none is left, the signal still carries an empty
                // array, so listeners can clear what they show.
                if (image.isValid())
                    images.append(image.toJson());
            }
            return QJsonObject{{QStringLiteral("promo_images"), images}};
        });
    return gated(read).then(QtFuture::Launch::Sync, [this](const QJsonObject &images) { Q_EMIT updated(images); });
}

#include "moc_promoimagemodel.cpp"
