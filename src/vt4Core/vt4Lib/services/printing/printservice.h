#pragma once

#include "services/iservice.h"
#include "services/printing/printfactory.h"
#include "services/printing/printsettings.h"

#include <QFuture>
#include <QJSValue>
#include <QSharedPointer>
#include <QString>

class AppEnv;
namespace Kkt {
class Service;
}

namespace Printing {

class AbstractPrintableDocument;
class IPrintFactory;

// Printing as the flows and the cash drawer see it.
class IPrintService : public IService
{
    Q_OBJECT
public:
    using IService::IService;

    // Sends a finished document (its init() done) to every printer that takes it. Any thread;
    // callers may wait on it from the global pool. Fails with a TextException ("Не удалось
    // напечатать документ" when no printer printed it).
    virtual QFuture<void> print(QSharedPointer<Printing::AbstractPrintableDocument> doc) = 0;
    // Opens every printer's cash drawer.
    virtual QFuture<void> openCashdrawer() = 0;
    // The printer list (main thread object).
    virtual IPrintFactory *getPrintFactory() = 0;

public Q_SLOTS:
    virtual QFuture<void> printAcquiringSlip(const QString &escapedText) = 0;
};

// The point's printers: the stored printer list, printing of documents and the card slip.
class PrintService : public IPrintService
{
    Q_OBJECT
    Q_PROPERTY(Printing::PrintSettings *settings READ settings NOTIFY settingsChanged)
    Q_PROPERTY(Printing::PrintFactory *factory READ factory NOTIFY factoryChanged)
public:
    PrintService(AppEnv *env, Kkt::Service *kkt, QObject *parent = nullptr);
    ~PrintService() override;

    QFuture<void> print(QSharedPointer<Printing::AbstractPrintableDocument> doc) override;
    QFuture<void> openCashdrawer() override;
    IPrintFactory *getPrintFactory() override { return &m_factory; }
    PrintFactory *factory() { return &m_factory; }
    PrintSettings *settings() { return &m_settings; }

public Q_SLOTS:
    void run() override;
    void stop() override;
    QFuture<void> printAcquiringSlip(const QString &escapedText) override;

    // --- Settings screens; every callback runs on the main thread ---
    // A new printer in the form.
    void add();
    // The printer's settings in the form: cb(), or cb("Устройство не найдено").
    void edit(QString uuid, QJSValue cb);
    // Stores the form (nothing and no callback when it is invalid): cb() once stored, or
    // cb(message, description).
    void save(bool needCheck, QJSValue cb);
    // cb(false), or cb(message, description).
    void remove(QString uuid, QJSValue cb);
    // "cashdrawer" on a "pos" printer: cb(false, "Денежный ящик открыт") or cb("Ошибка",
    // "Не удалось открыть денежный ящик"); other kinds cb(true, "Действие не поддерживается").
    void runAction(QString uuid, QString type, QJSValue cb);

Q_SIGNALS:
    void settingsChanged();
    void factoryChanged();

private:
    AppEnv *m_env;
    Kkt::Service *m_kkt;
    PrintFactory m_factory;
    PrintSettings m_settings;
};

} // namespace Printing
