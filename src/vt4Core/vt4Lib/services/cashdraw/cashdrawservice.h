#pragma once

#include "services/iservice.h"

#include <QAbstractListModel>
#include <QJSValue>
#include <QList>
#include <QString>

namespace Kkt {
class AbstractService;
class IFactory;
} // namespace Kkt
namespace Printing {
class IPrintFactory;
class IPrintService;
} // namespace Printing

// One cash drawer: a register's ("kkt") or a printer's ("printer").
struct CashdrawDevice
{
    QString type;
    QString name;
    QString uuid;
};

// The drawers for QML. Main thread.
class CashdrawModel : public QAbstractListModel
{
    Q_OBJECT
public:
    enum Roles {
        TypeRole = Qt::UserRole + 1,
        NameRole,
        UuidRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // A reset, also of an empty list.
    void clear();
    void append(const CashdrawDevice &device);
    // The row must be inside the list.
    CashdrawDevice at(int row) const { return m_devices.at(row); }
    bool contains(int row) const { return row >= 0 && row < m_devices.size(); }

private:
    QList<CashdrawDevice> m_devices;
};

// The cash drawer.
class ICashdrawService : public IService
{
    Q_OBJECT
public:
    using IService::IService;

public Q_SLOTS:
    // Opens the drawer of the register with that uuid; failures are logged.
    virtual void open(QString uuid) = 0;
};

// Lists the drawers of the registers and the printers (registers first) and opens one on
// request. Every callback runs on the main thread.
class CashdrawService : public ICashdrawService
{
    Q_OBJECT
    Q_PROPERTY(CashdrawModel *model READ model NOTIFY modelChanged)
public:
    CashdrawService(Kkt::AbstractService *kkt, Printing::IPrintService *print, QObject *parent = nullptr);
    CashdrawService(Kkt::IFactory *kktFactory, Printing::IPrintService *print, QObject *parent = nullptr);

    CashdrawModel *model() { return &m_model; }

public Q_SLOTS:
    void run() override {}
    void stop() override;
    void open(QString uuid) override;
    // Opens the drawer in that row of the model. A register answers cb(false) when it opened
    // and cb(true) when it refused; a printer cb() or cb("Не удалось открыть денежный ящик");
    // a register whose task failed cb("Не удалось открыть денежный ящик", message); a row or
    // device no longer there cb("Устройство не найдено").
    void open(int row, QJSValue cb);

Q_SIGNALS:
    void modelChanged();

private Q_SLOTS:
    void updateModel();

private:
    void connectLists();

    Kkt::IFactory *m_kktFactory;
    Printing::IPrintFactory *m_printFactory;
    CashdrawModel m_model;
};
