#pragma once

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QString>

namespace Kkt {

class IDevice;

// The point's registers as a list model, one row per register.
class IFactory : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    virtual IDevice *kkt(int row) const = 0;
    virtual IDevice *byUuid(const QString &uuid) const = 0;
    virtual int indexOf(IDevice *device) const = 0;
    virtual IDevice *kktByLegalEntity(int legalEntityId) const = 0;
    virtual int size() const = 0;

Q_SIGNALS:
    // A register task started or ended; passwords in the documents are masked.
    void deviceStartExecute(QString deviceUuid, QString taskUuid, QString taskName, QJsonDocument task);
    void deviceEndExecute(QString deviceUuid, QString taskUuid, QJsonDocument answer, int errorCode, QString error);
};

} // namespace Kkt
