#pragma once

#include "kkt/idevice.h"

#include "printing/iprinterdevice.h"

#include <QPointer>

namespace Kkt {
class IFactory;
}

namespace Printing {

// A printer without a device of its own (type "kkt"): it prints non-fiscal documents on the
// tape of one register of the register list ("kkt_uuid"), as one picture ("type_print"
// "image", and always for the alcohol-register receipt) or as the document's primitives
// ("text"). The register's own queue orders the work; each print ends when the register has
// answered its task, ok when the answer carries no error.
//
// The register is looked up by uuid for every request and never held, since a reload of the
// register list may replace it. Main thread.
class KktPrinter : public IPrinterDevice
{
    Q_OBJECT
public:
    KktPrinter(const QJsonObject &settings, Kkt::IFactory *registers, QObject *parent = nullptr);
    ~KktPrinter() override;

    // The cash drawer of the register, when it has one.
    int actions() const override;
    bool isShared() const override;
    void print(QSharedPointer<AbstractPrintableDocument> doc) override;
    // Queues the drawer task and returns at once: true when the register was found. The
    // register's answer is only logged.
    bool openCashdrawer() override;
    // Finishes with whether the register opened the drawer.
    QFuture<bool> openCashdrawerAsync() override;
    // Deleted once every print handed to the register has been answered.
    void retire() override;

    QString registerUuid() const { return m_registerUuid; }
    QString printForm() const { return m_printForm; }
    int pendingPrints() const { return m_pending; }

private:
    Kkt::IDevice *findRegister() const;
    void printAs(const QSharedPointer<AbstractPrintableDocument> &doc, int asJson);
    QFuture<Kkt::IDevice::PromiseAnswer> queueDrawer();

    QPointer<Kkt::IFactory> m_registers;
    QString m_registerUuid;
    QString m_printForm;
    int m_pending = 0;
};

// Enters "kkt" into the printer list's kind registry; called once at start-up.
void registerKktPrinter();

} // namespace Printing
