/*
 * Drives the printer settings form as a user would: reset() or load() fills it, setValueByName()
 * or setData() makes choices, and the results are read as visible rows, as error texts or as the
 * JSON from toJson(). The chosen type and interface decide which branch of settings is shown and
 * written. Where a choice changes the rows, the tests call updateCurrMenu() before looking them up
 * by caption, while toJson() is also read straight after a choice. Some tests pass the JSON on to
 * a real printer class, or load a printer back, to show that both sides agree on the keys.
 */
#include "kkt/kktprinter.h"
#include "printing/sposprinter.h"
#include "printing/zplprinter.h"
#include "printingfixtures.h"

#include <QAbstractItemModelTester>
#include <QStandardItemModel>
#include <QtTest>

using namespace Printing;

namespace {

// The register list as the form reads it: rows with the roles "uuid", "name", "serialNumber".
class Registers : public QStandardItemModel
{
public:
    // Custom roles start above Qt::UserRole, which keeps them clear of the roles Qt uses itself;
    // the three values run on from there.
    enum { Uuid = Qt::UserRole + 1, Name, Serial };
    // The form is given a plain item model, so the role names are the only link between these
    // columns and what it looks up.
    Registers() { setItemRoleNames({{Uuid, "uuid"}, {Name, "name"}, {Serial, "serialNumber"}}); }
    void add(const QString &uuid, const QString &name, const QString &serial)
    {
        auto *item = new QStandardItem;
        item->setData(uuid, Uuid);
        item->setData(name, Name);
        item->setData(serial, Serial);
        // The model takes ownership of the item, so it is not deleted here.
        appendRow(item);
    }
};

// The form with two department switches, shown while "Цех" is on.
class DepartmentSettings : public TestPrintSettings
{
public:
    using TestPrintSettings::TestPrintSettings;
    // Variants are cleared before they are added, so running this again on the same tree does not
    // double them. Two switches start on and one starts off, which lets departmentIds() tell
    // collected ids from skipped ones.
    void loadDepartment() override
    {
        AMenuItem *department = tree().byName(QStringLiteral("for_department"));
        department->clearVariants();
        department->addMenuVariant(QStringLiteral("false"), false);
        // The switches hang under the "true" variant, so they belong to the form only while that
        // variant is chosen.
        AMenu *on = department->addMenuVariant(QStringLiteral("true"), true);
        on->addMenuItem(QStringLiteral("Кухня"), true, QStringLiteral("for_department_id_2"), true);
        on->addMenuItem(QStringLiteral("Бар"), true, QStringLiteral("for_department_id_10"), true);
        on->addMenuItem(QStringLiteral("Склад"), false, QStringLiteral("for_department_id_7"), false);
    }
};

// Lists captions in row order, so a comparison checks the order of the settings as well as their
// presence.
QStringList shownNames(const QAbstractItemModel &model)
{
    QStringList names;
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row, 0), VTRecursiveSettingsModel::NameRole).toString();
    return names;
}

// Finds the row by caption because row numbers shift with the choices made. The first match wins.
QString errorOf(BasePrintSettings &form, const QString &caption)
{
    for (int row = 0; row < form.rowCount(); ++row) {
        const QModelIndex index = form.index(row);
        if (form.data(index, VTRecursiveSettingsModel::NameRole).toString() == caption)
            return form.data(index, VTRecursiveSettingsModel::ErrorTextRole).toString();
    }
    // Differs from an empty error text, so a row that is not shown cannot pass for a row without
    // an error.
    return QStringLiteral("<no row>");
}

} // namespace

class TestPrintSettingsForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void newPrinterForm();
    void choicesShapeTheSettings();
    void labelPrinterSettings();
    void nameChecks();
    void choiceChecks();
    void registersOfOneName();
    void loadExistingPrinters();
    void departmentIds();
};

void TestPrintSettingsForm::newPrinterForm()
{
    TestPrintSettings form(nullptr);
    // Attached before reset() so that the model's change signals are checked while the form fills;
    // a broken rule fails the test through QtTest.
    QAbstractItemModelTester tester(&form, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // A constructed form holds no rows until reset() or load() is called.
    QCOMPARE(form.rowCount(), 0);
    form.reset();
    QCOMPARE(shownNames(form),
             (QStringList{"Название", "Тип", "Интерфейс", "IP адрес", "IP порт", "Тип печати", "Ширина ленты",
                          "Ширина ленты в пикселях", "Денежный ящик", "Типы отчетов", "Предчек", "Цех", "Отчёты",
                          "Слип банковский (эквайринг)", "Чек ЕГАИС", "Шаблон фискального чека"}));
    // Raising the level reveals rows that the first list does not have.
    form.setMinUsefulLevel(SettingsMenu::Normal);
    const QStringList more = shownNames(form);
    const int drawer = int(more.indexOf(QStringLiteral("Денежный ящик")));
    // Looks at the three rows just before the cash drawer. With the drawer at index 11, mid(8, 3)
    // takes rows 8 to 10.
    QCOMPARE(more.mid(drawer - 3, 3), (QStringList{"Дополнительные настройки", "Время между частями изображения, мс.",
                                                   "Ожидание принтера, мс."}));

    // The whole object is compared, so an extra key fails the test just as a missing one does. Key
    // order does not matter in a QJsonObject, but spelling does: keep the keys exactly as they are
    // written here.
    const QJsonObject expected{{"uuid", ""},
                               {"name", "Принтер"},
                               {"type", "pos"},
                               {"interface", "TCP/IP"},
                               {"ip_address", "192.168.1.10"},
                               {"ip_port", 9100},
                               {"type_print", "image"},
                               {"tape_width", 80},
                               {"tape_width_pix", 512},
                               {"chunks_delay_ms", 25},
                               {"connect_timeout_ms", 4000},
                               {"is_have_cashdraw", false},
                               {"for_predcheck", false},
                               {"for_department", false},
                               {"for_x_report", false},
                               {"for_acquring", false},
                               {"for_egais", false},
                               {"for_fake_fiscal", false},
                               {"dapartment_ids", QJsonArray()}};
    QCOMPARE(form.toJson(), expected);
}

void TestPrintSettingsForm::choicesShapeTheSettings()
{
    TestPrintSettings form(nullptr);
    form.reset();
    form.setValueByName(QStringLiteral("tape_width"), 57);
    form.updateCurrMenu();
    QJsonObject json = form.toJson();
    QCOMPARE(json.value("tape_width").toInt(), 57);
    // The pixel width follows the tape width: 80 mm gives 512, 57 mm gives 384.
    QCOMPARE(json.value("tape_width_pix").toInt(), 384);

    form.setValueByName(QStringLiteral("interface"), QStringLiteral("Bluetooth"));
    // No updateCurrMenu() in between: the JSON follows the new choice at once.
    json = form.toJson();
    QCOMPARE(json.value("interface").toString(), QStringLiteral("Bluetooth"));
    QCOMPARE(json.value("MACAddress").toString(), QStringLiteral("FF:FF:FF:FF:FF:FF"));
    // Only the chosen interface's branch is written, so the network keys disappear with the switch
    // to Bluetooth.
    QVERIFY(!json.contains("ip_address") && !json.contains("ip_port"));
    // Kept for stored rows, refused for new ones.
    QVERIFY(!form.validate());
    QCOMPARE(errorOf(form, QStringLiteral("Интерфейс")), QStringLiteral("Печать по Bluetooth не поддерживается"));

    // What the form writes, a printer of that kind reads.
    form.reset();
    form.setValueByName(QStringLiteral("ip_address"), QStringLiteral("127.0.0.1"));
    form.setValueByName(QStringLiteral("type_print"), QStringLiteral("text"));
    SPosPrinter printer(form.toJson());
    QCOMPARE(printer.settings().printForm, QStringLiteral("text"));
    // Back at 512, not the 384 chosen earlier, which shows that reset() undid the 57 mm width too.
    QCOMPARE(printer.settings().tapeWidthPix, 512);
    // QCOMPARE wants the same type on both sides, hence the quint16.
    QCOMPARE(printer.settings().connectTimeoutMs, quint16(4000));
}

void TestPrintSettingsForm::labelPrinterSettings()
{
    TestPrintSettings form(nullptr);
    form.reset();
    form.setValueByName(QStringLiteral("type"), QStringLiteral("zpl"));
    form.updateCurrMenu();
    QVERIFY(!shownNames(form).contains(QStringLiteral("Высота этикетки")));
    QJsonObject json = form.toJson();
    QCOMPARE(json.value("type").toString(), QStringLiteral("zpl"));
    QCOMPARE(json.value("ip_address").toString(), QStringLiteral("192.168.0.1"));
    // Compared as a QJsonValue because toBool() also returns false for a missing key, which would
    // hide its absence.
    QCOMPARE(json.value("tape_type"), QJsonValue(false));
    QCOMPARE(json.value("tape_width").toInt(), 60);
    QCOMPARE(json.value("dpi").toInt(), 203);
    // A setting whose row is hidden is left out of the JSON as well, until the tape type is picked
    // below.
    QVERIFY(!json.contains("tape_height"));
    QVERIFY(!json.contains("interface"));

    // Picking a tape type shows the label height; both types write false.
    for (int row = 0; row < form.rowCount(); ++row) {
        // The choice is made by its displayed text through setData(), as the view does it. The row
        // count is read anew on each pass, since the choice brings in another row.
        if (form.data(form.index(row), VTRecursiveSettingsModel::NameRole).toString() == QStringLiteral("Тип ленты"))
            QVERIFY(form.setData(form.index(row), QStringLiteral("Фиксированная длина"), VTRecursiveSettingsModel::ValueRole));
    }
    QVERIFY(shownNames(form).contains(QStringLiteral("Высота этикетки")));
    json = form.toJson();
    QCOMPARE(json.value("tape_height").toInt(), 60);
    QCOMPARE(json.value("tape_type"), QJsonValue(false));
    QVERIFY(form.validate());
}

// A name must not be empty and must not belong to another printer in the list passed to
// validate(). Each case starts with reset(), so nothing carries over from the one before.
void TestPrintSettingsForm::nameChecks()
{
    SPosPrinter bar(QJsonObject{{"type", "pos"}, {"name", "Бар"}});
    bar.uuid = QStringLiteral("bar-uuid");
    const QList<IPrinterDevice *> list{&bar};
    TestPrintSettings form(nullptr);

    form.reset();
    form.setValueByName(QStringLiteral("name"), QString());
    // Gives the form a second mistake, a register type with no register chosen, to show that
    // validate() does not stop at the first error.
    form.setValueByName(QStringLiteral("type"), QStringLiteral("kkt"));
    form.updateCurrMenu();
    QVERIFY(!form.validate(list));
    QCOMPARE(errorOf(form, QStringLiteral("Название")), QStringLiteral("Имя не может быть пустым"));
    // The type checks still run.
    QCOMPARE(errorOf(form, QStringLiteral("Название ККТ")), QStringLiteral("Выберите ККТ"));

    form.reset();
    form.setValueByName(QStringLiteral("name"), QStringLiteral("Бар"));
    QVERIFY(!form.validate(list));
    QCOMPARE(errorOf(form, QStringLiteral("Название")), QStringLiteral("Имя уже занято"));
    // Without a list there is nothing to clash with, so the same name passes.
    QVERIFY(form.validate());

    form.reset();
    // The comparison is case-sensitive: this name differs from the taken one only in its first
    // letter.
    form.setValueByName(QStringLiteral("name"), QStringLiteral("бар"));
    QVERIFY(form.validate(list));
    form.load(&bar);
    // The loaded printer is in the list itself. It must not clash with its own entry, or an
    // existing printer could not be saved under its current name.
    QVERIFY(form.validate(list));
}

void TestPrintSettingsForm::choiceChecks()
{
    TestPrintSettings form(nullptr);
    form.reset();
    // No system printer has been picked yet, so the choice is incomplete.
    form.setValueByName(QStringLiteral("type"), QStringLiteral("system"));
    QVERIFY(!form.validate());
    form.updateCurrMenu();
    QCOMPARE(errorOf(form, QStringLiteral("Принтер")), QStringLiteral("Выберите принтер"));
    // reset clears what validate left.
    form.reset();
    // reset() also brings back the receipt printer type, whose defaults are valid as they stand.
    QVERIFY(form.validate());
}

void TestPrintSettingsForm::registersOfOneName()
{
    // Declared before the form that is given its address, so it is destroyed after it.
    Registers registers;
    registers.add(QStringLiteral("aaaaaaaa-1111-4111-8111-111111111111"), QStringLiteral("Касса"), QStringLiteral("0001"));
    // The empty serial number forces another way to tell this register from the first one.
    registers.add(QStringLiteral("bbbbbbbb-2222-4222-8222-222222222222"), QStringLiteral("Касса"), QString());
    registers.add(QStringLiteral("cccccccc-3333-4333-8333-333333333333"), QStringLiteral("Бар"), QStringLiteral("7"));
    TestPrintSettings form(&registers);
    form.reset();
    form.setValueByName(QStringLiteral("type"), QStringLiteral("kkt"));
    form.updateCurrMenu();
    QStringList options;
    for (int row = 0; row < form.rowCount(); ++row) {
        if (form.data(form.index(row), VTRecursiveSettingsModel::NameRole).toString() == QStringLiteral("Название ККТ"))
            options = form.data(form.index(row), VTRecursiveSettingsModel::OptionsRole).toStringList();
    }
    // A shared name gets the serial number in brackets or, without one, the first eight characters
    // of the uuid. A unique name stays bare, even though that register has a serial number.
    QCOMPARE(options, (QStringList{"Касса (0001)", "Касса (bbbbbbbb)", "Бар"}));

    // Each choice stands for its own register.
    for (const char *uuid : {"aaaaaaaa-1111-4111-8111-111111111111", "bbbbbbbb-2222-4222-8222-222222222222"}) {
        // The value set and written is the uuid; the captions above are only what the user sees.
        QVERIFY(form.setValueByName(QStringLiteral("kkt_uuid"), QString::fromLatin1(uuid)));
        QCOMPARE(form.toJson().value("kkt_uuid").toString(), QString::fromLatin1(uuid));
        QVERIFY(form.validate());
    }
}

void TestPrintSettingsForm::loadExistingPrinters()
{
    Registers registers;
    registers.add(QStringLiteral("reg-1"), QStringLiteral("Касса 1"), QStringLiteral("42"));
    TestPrintSettings form(&registers);

    IPrinterDevice *printer = new ZplPrinter(QJsonObject{{"type", "zpl"}});
    printer->uuid = QStringLiteral("label-1");
    printer->name = QStringLiteral("Этикетки");
    printer->type = QStringLiteral("zpl");
    // Filled in directly, so load() has to take the settings from this object and the uuid and
    // name from the printer's own fields.
    printer->data = QJsonObject{{"ip_address", "10.0.0.9"}, {"tape_width", 58}, {"dpi", 300}, {"for_x_report", true}};
    form.load(printer);
    QJsonObject json = form.toJson();
    QCOMPARE(json.value("uuid").toString(), QStringLiteral("label-1"));
    QCOMPARE(json.value("name").toString(), QStringLiteral("Этикетки"));
    QCOMPARE(json.value("ip_address").toString(), QStringLiteral("10.0.0.9"));
    QCOMPARE(json.value("tape_width").toInt(), 58);
    QCOMPARE(json.value("dpi").toInt(), 300);
    QCOMPARE(json.value("for_x_report"), QJsonValue(true));
    // The same keys in the receipt printer's branch took what they could: an address, but
    // no width of 58 mm, which that branch does not offer.
    form.setValueByName(QStringLiteral("type"), QStringLiteral("pos"));
    json = form.toJson();
    QCOMPARE(json.value("ip_address").toString(), QStringLiteral("10.0.0.9"));
    // The width falls back to the branch's default instead of keeping a value outside its choices.
    QCOMPARE(json.value("tape_width").toInt(), 80);
    // The form does not take ownership, so the test frees the printer.
    delete printer;

    auto *throughRegister =
        new KktPrinter(QJsonObject{{"type", "kkt"}, {"name", "Чеки"}, {"kkt_uuid", "reg-1"}, {"type_print", "text"}},
                       nullptr);
    throughRegister->uuid = QStringLiteral("kkt-printer");
    form.load(throughRegister);
    form.updateCurrMenu();
    // The comparison in the loop runs only if the row is found. Without this flag a missing row
    // would pass unnoticed.
    bool shown = false;
    for (int row = 0; row < form.rowCount(); ++row) {
        const QModelIndex index = form.index(row);
        if (form.data(index, VTRecursiveSettingsModel::NameRole).toString() == QStringLiteral("Название ККТ")) {
            // The stored uuid "reg-1" is looked up in the register list and shown as a name, while
            // the JSON below still carries the uuid.
            QCOMPARE(form.data(index, VTRecursiveSettingsModel::ValueRole).toString(), QStringLiteral("Касса 1"));
            shown = true;
        }
    }
    QVERIFY(shown);
    json = form.toJson();
    QCOMPARE(json.value("kkt_uuid").toString(), QStringLiteral("reg-1"));
    QCOMPARE(json.value("type_print").toString(), QStringLiteral("text"));
    delete throughRegister;
}

void TestPrintSettingsForm::departmentIds()
{
    DepartmentSettings form(nullptr);
    form.reset();
    // Two switches are on by default, yet no ids are written while the department setting itself
    // is off.
    QCOMPARE(form.toJson().value("dapartment_ids").toArray(), QJsonArray());
    form.setValueByName(QStringLiteral("for_department"), true);
    const QJsonObject json = form.toJson();
    // Ordered by the key text: 10 before 2; switched-off departments are left out.
    QCOMPARE(json.value("dapartment_ids").toArray(), (QJsonArray{10, 2}));
    // Each switch gives only the number at the end of its key, for_department_id_10 giving 10, and
    // the key itself is not written.
    QVERIFY(!json.contains("for_department_id_2"));
    QVERIFY(!json.contains("for_department_id_7"));
    QCOMPARE(json.value("for_department"), QJsonValue(true));
}

QTEST_MAIN(TestPrintSettingsForm)
#include "tst_printsettings.moc"
