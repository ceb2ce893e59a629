#pragma once

#include "testsupport.h"

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

class AppEnv;
class FiscalKktService;
namespace Kkt {
class IDevice;
class Service;
} // namespace Kkt

// A point.db with one stored register of a given type and a paid receipt "r-1" of 1000 kopecks
// (a plain line and a marked one, paid by card), sold through the real register service.
class RegisterSale
{
public:
    // type and data as the kkt row holds them ("data" is the register's settings).
    RegisterSale(const QString &type, const QJsonObject &data);
    ~RegisterSale();
    RegisterSale(const RegisterSale &) = delete;
    RegisterSale &operator=(const RegisterSale &) = delete;

    // Writes the rows and starts the services; false when any step failed.
    bool start();
    // The stored register, once start() succeeded.
    Kkt::IDevice *device() const;
    // Sells "r-1"; the failure's text, empty on success.
    QString sell();
    QVariant scalar(const QString &sql) const { return m_db.scalar(sql); }

private:
    QString m_type;
    QJsonObject m_data;
    TempDatabase m_db;
    QTemporaryDir m_dir;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<Kkt::Service> m_kkt;
    std::unique_ptr<FiscalKktService> m_fiscal;
};
