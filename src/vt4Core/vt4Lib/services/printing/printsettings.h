#pragma once

#include "printing/baseprintsettings.h"

class DepartmentModel;

namespace Printing {

// The printer form with the choice of departments under "Цех": one switch per department of
// the catalogue, rebuilt at every reset and load.
class PrintSettings : public BasePrintSettings
{
    Q_OBJECT
public:
    PrintSettings(const DepartmentModel *departments, const QAbstractItemModel *registers, QObject *parent = nullptr);

    void loadDepartment() override;
    void loadDepartment(const IPrinterDevice *device) override;

private:
    void rebuild(const QJsonArray &chosen);

    const DepartmentModel *m_departments;
};

} // namespace Printing
