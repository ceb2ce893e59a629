#pragma once

#include <QObject>
#include <QString>
#include <functional>

enum PushType {
    Success = 0,
    Failure = 1,
    Progress = 2,
    UploadFailure = 3,
};

using RequestCallback = std::function<void(bool)>;
Q_DECLARE_METATYPE(RequestCallback)

// Base of every service. The application core relays the three signals to the user.
class IService : public QObject
{
    Q_OBJECT
public:
    explicit IService(QObject *parent = nullptr) : QObject(parent) {}
    ~IService() override = default;

public Q_SLOTS:
    virtual void run() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    void error(QString title, QString message);
    void push(PushType type, QString log, bool force = false);
    void request(QString title, QString message, RequestCallback callback);
};
