/*
 * Rebuilds the department switches inside the settings tree: both loaders go through rebuild(),
 * which clears the item's variants and adds one switch per row of the department model. A reset
 * passes no ids and a load passes the device's saved ones, so they differ only in which switches
 * start on.
 */
#include "printsettings.h"

#include "models/departmentmodel.h"

#include <QJsonArray>

namespace Printing {

PrintSettings::PrintSettings(const DepartmentModel *departments, const QAbstractItemModel *registers, QObject *parent)
    : BasePrintSettings(registers, parent), m_departments(departments)
{
}

void PrintSettings::loadDepartment()
{
    rebuild({});
}

void PrintSettings::loadDepartment(const IPrinterDevice *device)
{
    rebuild(device ? device->data.value(QStringLiteral("dapartment_ids")).toArray() : QJsonArray());
}

void PrintSettings::rebuild(const QJsonArray &chosen)
{
    AMenuItem *workshop = tree().byName(QStringLiteral("for_department"));
    if (!workshop)
        return;
    workshop->clearVariants();
    AMenu *departments = workshop->addMenuVariant(QStringLiteral("true"), true);
    if (!m_departments)
        return;
    for (int row = 0; row < m_departments->rowCount(); ++row) {
        const ::Department department = m_departments->at(row);
        // Matched as a JSON number: with [3, 7] saved, department 7 starts on and 5 off, while an
        // id saved as the string "7" matches nothing.
        const bool on = chosen.contains(QJsonValue(department.id));
        departments->addMenuItem(department.name, on, QStringLiteral("for_department_id_%1").arg(department.id), on,
                                 SettingsMenu::Main, false, QString(), SettingsMenu::Default);
    }
}

} // namespace Printing
