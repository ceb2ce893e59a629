/*
 * Checks how the printer settings turn the department catalogue into one switch per department,
 * and how those switches become the list of ids in the saved JSON. A fresh database and a loaded
 * DepartmentModel are prepared before each test, then a PrintSettings is built on the model,
 * filled by reset() or load(), and read back through its menu or toJson().
 */
#include "appenv.h"
#include "models/departmentmodel.h"
#include "printing/sposprinter.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/printing/printsettings.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QTest>

using namespace Printing;

namespace {

// Renders each department switch as "name=caption:state", for example
// "for_department_id_2=Бар:on", so one list comparison covers key, caption, state and order. The
// menu has to contain for_department.
QStringList departmentRows(PrintSettings &settings)
{
    QStringList rows;
    // Kept in a local variable because workshop is a pointer obtained from this menu and is used
    // until the loop ends.
    const AMenu menu = settings.settings();
    const AMenuItem *workshop = menu.byName("for_department");
    // The department switches sit under the "true" variant, the one that belongs to for_department
    // being on.
    for (const AMenuItem &item : workshop->variants().value("true").items)
        rows << QStringLiteral("%1=%2:%3").arg(item.realName(), item.name(), item.realValue().toBool() ? "on" : "off");
    return rows;
}

} // namespace

class TestDepartmentSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void resetOffersEveryDepartmentOff();
    void loadSwitchesThePrintersDepartmentsOn();
    void savingWritesTheChosenIds_data();
    void savingWritesTheChosenIds();

private:
    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<DepartmentModel> m_departments;
};

// Qt Test calls this before each test function and again for each data row, so no switch or row
// carries over.
void TestDepartmentSettings::init()
{
    m_db = std::make_unique<TempDatabase>();
    QVERIFY(CumulativeMigration().up(m_db->db()));
    QVERIFY(m_db->execAll({"INSERT INTO department (id, name) VALUES (1, 'Кухня'), (2, 'Бар'), (10, 'Бар')"}));
    m_departments = std::make_unique<DepartmentModel>();
    QVERIFY(waitForFuture(m_departments->update()));
    // Polls instead of comparing once, so rows that reach the model only when the event loop runs
    // are still counted.
    QTRY_COMPARE(m_departments->rowCount(), 3);
}

void TestDepartmentSettings::cleanup()
{
    // The model goes before the database it was filled from.
    m_departments.reset();
    m_db.reset();
}

void TestDepartmentSettings::resetOffersEveryDepartmentOff()
{
    PrintSettings settings(m_departments.get(), nullptr);
    settings.reset();
    const AMenu menu = settings.settings();
    const AMenuItem *workshop = menu.byName("for_department");
    QVERIFY(workshop);
    QCOMPARE(workshop->menuNames(), QStringList{"true"});
    // Two departments of one name: one switch each.
    QCOMPARE(departmentRows(settings), (QStringList{"for_department_id_1=Кухня:off", "for_department_id_2=Бар:off",
                                                    "for_department_id_10=Бар:off"}));
}

void TestDepartmentSettings::loadSwitchesThePrintersDepartmentsOn()
{
    PrintSettings settings(m_departments.get(), nullptr);
    // Department 5 is not in the catalogue, so of the ids 2 and 5 only 2 has a switch to turn on.
    // The key spelling "dapartment_ids" is the one used for both loading and saving.
    SPosPrinter printer(QJsonObject{{"type", "pos"}, {"for_department", true}, {"dapartment_ids", QJsonArray{2, 5}}});
    settings.load(&printer);
    QCOMPARE(departmentRows(settings), (QStringList{"for_department_id_1=Кухня:off", "for_department_id_2=Бар:on",
                                                    "for_department_id_10=Бар:off"}));
    // A department gone from the catalogue is dropped on save.
    QCOMPARE(settings.toJson().value("dapartment_ids").toArray(), QJsonArray{2});
}

void TestDepartmentSettings::savingWritesTheChosenIds_data()
{
    QTest::addColumn<bool>("workshop");
    QTest::addColumn<QJsonArray>("ids");
    // The ids follow the text order of the switch names: "for_department_id_10" sorts before
    // "for_department_id_2" because '1' is less than '2'. Hence 10, 2.
    QTest::newRow("on: key-text order") << true << QJsonArray{10, 2};
    QTest::newRow("off: none whatever the switches") << false << QJsonArray{};
}

void TestDepartmentSettings::savingWritesTheChosenIds()
{
    QFETCH(bool, workshop);
    QFETCH(QJsonArray, ids);
    PrintSettings settings(m_departments.get(), nullptr);
    settings.reset();
    // Both department switches are turned on in either data row, so the empty list of the second
    // row can only come from for_department being off.
    settings.setValueByName("for_department", workshop);
    settings.setValueByName("for_department_id_2", true);
    settings.setValueByName("for_department_id_10", true);
    QCOMPARE(settings.toJson().value("dapartment_ids").toArray(), ids);
}

QTEST_MAIN(TestDepartmentSettings)
#include "tst_departmentsettings.moc"
