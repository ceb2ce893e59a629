/*
 * Exercises a list model that flattens a menu tree into rows: titles, items and, straight below an
 * item with variants, the entries of its chosen variant one level deeper. Most tests wrap the same
 * small tree in a model, attach a QAbstractItemModelTester and compare row names, role values and
 * signal counts. A changed level or a newly chosen variant rebuilds the rows with a model reset,
 * while setValueByName only changes the tree until updateCurrMenu() is called. The model works on
 * its own copy of the tree, so results are read back through settings().
 */
#include "kktPrintingShared/vtrecursivesettingsmodel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QtTest>

namespace {

using Roles = VTRecursiveSettingsModel::Roles;

// Connection (Mode: "Local" opens Port; "Cloud" opens Token and a hidden Secret), Debug (Additional).
AMenu settingsTree()
{
    AMenu root;
    root.addTitle(QStringLiteral("Connection"));
    AMenuItem *mode = root.addMenuItem(QStringLiteral("Mode"), QStringLiteral("Local"), QStringLiteral("mode"));
    mode->setOnlyVariants(true);
    mode->addMenuVariant(QStringLiteral("Local"), QStringLiteral("local"))
        ->addMenuItem(QStringLiteral("Port"), 3000, QStringLiteral("port"));
    AMenu *cloud = mode->addMenuVariant(QStringLiteral("Cloud"), QStringLiteral("cloud"));
    cloud->addMenuItem(QStringLiteral("Token"), QString(), QStringLiteral("token"), QVariant(), SettingsMenu::Normal);
    // Hidden keeps this entry out of the rows even when Cloud is chosen: the tests then expect
    // Token below Mode and no Secret.
    cloud->addMenuItem(QStringLiteral("Secret"), QString(), QStringLiteral("secret"), QVariant(), SettingsMenu::Hidden);
    // Set once both variants are in place, so a fresh model shows the Local branch, with Port
    // below Mode, and AdditionalDataRole of Mode answers "local".
    mode->setValue(QStringLiteral("Local"));
    root.addMenuItem(QStringLiteral("Debug"), false, QStringLiteral("debug"), QVariant(), SettingsMenu::Additional,
                     false, QStringLiteral("only for support"), SettingsMenu::Switch);
    // Shares the technical name "port" with the entry in the Local branch, which gives
    // setValueByName() two matches. Its invalid value is the case in which DataTypeRole must be an
    // empty string.
    root.addMenuItem(QStringLiteral("Empty"), QVariant(), QStringLiteral("port"));
    return root;
}

// Reads the names in row order through the public model interface. Comparing the whole list
// catches a missing, an extra and a misplaced row at once.
QStringList rowNames(const QAbstractItemModel &model)
{
    QStringList result;
    for (int r = 0; r < model.rowCount(); ++r)
        result << model.index(r, 0).data(Roles::NameRole).toString();
    return result;
}

} // namespace

class TestVTRecursiveSettingsModel : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void emptyModel();
    void rolesOfARow();
    void levelFiltering();
    void writingVariantRebuildsRows();
    void writingPlainValue();
    void writesOutsideTheListAreRefused();
    void setValueByName();
    void setValueByNameAcrossSubMenus();
    void resetErrorAndUpdateVariants();
    void settingsAreIndependentCopies();
};

void TestVTRecursiveSettingsModel::emptyModel()
{
    VTRecursiveSettingsModel model;
    // Checks the item model contract whenever the model emits a signal and reports a breach as a
    // failure of the running test. It is declared after the model, so it is destroyed first.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.minUsefulLevel(), SettingsMenu::Normal);
    // The same value read through the meta-object system, which works only if the enumeration is
    // usable as a property type.
    QCOMPARE(model.property("minUsefulLevel").value<SettingsMenu::EUsefulTypes>(), SettingsMenu::Normal);
    QVERIFY(!model.index(0, 0).data(Roles::NameRole).isValid());
}

void TestVTRecursiveSettingsModel::rolesOfARow()
{
    VTRecursiveSettingsModel model(settingsTree());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(rowNames(model), (QStringList{"Connection", "Mode", "Port", "Empty"}));

    const QHash<int, QByteArray> roles = model.roleNames();
    QCOMPARE(roles.value(257), QByteArray("name"));
    QCOMPARE(roles.value(269), QByteArray("widgetType"));
    // The role numbers are part of the contract: 257 is Qt::UserRole + 1, and 257 to 269 makes 13
    // numbers, which agrees with the size checked here.
    QCOMPARE(roles.size(), 13);

    const QModelIndex title = model.index(0, 0);
    QVERIFY(title.data(Roles::IsTitleRole).toBool());
    QVERIFY(!title.data(Roles::IsRequiredRole).toBool());

    const QModelIndex mode = model.index(1, 0);
    QCOMPARE(mode.data(Roles::ValueRole), QVariant(QStringLiteral("Local")));
    QCOMPARE(mode.data(Roles::AdditionalDataRole), QVariant(QStringLiteral("local")));
    QCOMPARE(mode.data(Roles::DataTypeRole), QVariant(QStringLiteral("QString")));
    QCOMPARE(mode.data(Roles::OptionsRole).toStringList(), (QStringList{"Local", "Cloud"}));
    QVERIFY(mode.data(Roles::OnlyVariantsRole).toBool());
    // The level is the nesting depth: Mode stands at the top with 0, and Port, opened by the
    // variant Local, has 1.
    QCOMPARE(mode.data(Roles::LevelRole), QVariant(0));
    QVERIFY(!mode.data(Roles::IsLoadingRole).toBool());

    const QModelIndex port = model.index(2, 0);
    QCOMPARE(port.data(Roles::LevelRole), QVariant(1));
    QCOMPARE(port.data(Roles::DataTypeRole), QVariant(QStringLiteral("int")));
    QCOMPARE(port.data(Roles::WidgetTypeRole), QVariant(QString()));

    // Row 3 is the entry without a value, so there is no type to name.
    QCOMPARE(model.index(3, 0).data(Roles::DataTypeRole), QVariant(QString()));
    QVERIFY(!mode.data(Qt::DisplayRole).isValid());
}

void TestVTRecursiveSettingsModel::levelFiltering()
{
    VTRecursiveSettingsModel model(settingsTree());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Both spies start after construction, so the first filling of the rows is not counted.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &VTRecursiveSettingsModel::minUsefulLevelChanged);

    model.setMinUsefulLevel(SettingsMenu::Additional);
    // Debug appears between Port and Empty, its place in the tree, and not at the end of the list.
    QCOMPARE(rowNames(model), (QStringList{"Connection", "Mode", "Port", "Debug", "Empty"}));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(changed.count(), 1);
    const QModelIndex debug = model.index(3, 0);
    QCOMPARE(debug.data(Roles::WidgetTypeRole), QVariant(QStringLiteral("switch")));
    QCOMPARE(debug.data(Roles::CommentRole), QVariant(QStringLiteral("only for support")));

    // Setting the level already in force must do nothing: no reset, which would make views drop
    // their state, and no change signal.
    model.setMinUsefulLevel(SettingsMenu::Additional);
    QCOMPARE(resets.count(), 1);
    QCOMPARE(changed.count(), 1);

    // Writes through the property system. Debug is filtered out again, and the rows are the same
    // as under the initial level Normal.
    QVERIFY(model.setProperty("minUsefulLevel", QVariant::fromValue(SettingsMenu::Main)));
    QCOMPARE(rowNames(model), (QStringList{"Connection", "Mode", "Port", "Empty"}));
    QCOMPARE(changed.count(), 2);
}

void TestVTRecursiveSettingsModel::writingVariantRebuildsRows()
{
    VTRecursiveSettingsModel model(settingsTree());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // Mode itself stays in row 1, since the rebuilt part lies below it: Port goes and Token takes
    // its place.
    QVERIFY(model.setData(model.index(1, 0), QStringLiteral("Cloud"), Roles::ValueRole));
    QCOMPARE(resets.count(), 1);
    QCOMPARE(rowNames(model), (QStringList{"Connection", "Mode", "Token", "Empty"}));
    QCOMPARE(model.index(1, 0).data(Roles::AdditionalDataRole), QVariant(QStringLiteral("cloud")));

    // A bool always rebuilds, even when it names no variant.
    QVERIFY(model.setData(model.index(1, 0), true, Roles::ValueRole));
    QCOMPARE(resets.count(), 2);
    // With no variant matching the value true, nothing is opened below Mode and three rows remain.
    QCOMPARE(rowNames(model), (QStringList{"Connection", "Mode", "Empty"}));

    // A text naming no variant does not.
    QVERIFY(model.setData(model.index(1, 0), QStringLiteral("Other"), Roles::ValueRole));
    QCOMPARE(resets.count(), 2);
}

void TestVTRecursiveSettingsModel::writingPlainValue()
{
    AMenu tree = settingsTree();
    // The text is planted before the model takes its copy of the tree. Of the two entries named
    // "port", byName() finds the one in the Local branch, as row 2 shows afterwards.
    tree.byName(QStringLiteral("port"))->setErrorText(QStringLiteral("too small"));
    VTRecursiveSettingsModel model(tree);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);

    const QModelIndex port = model.index(2, 0);
    QCOMPARE(port.data(Roles::ErrorTextRole), QVariant(QStringLiteral("too small")));
    QVERIFY(model.setData(port, 3100, Roles::ValueRole));
    QCOMPARE(port.data(Roles::ValueRole), QVariant(3100));
    // Without variants there is no separate technical value, so AdditionalDataRole follows the
    // plain value.
    QCOMPARE(port.data(Roles::AdditionalDataRole), QVariant(3100));
    // A write of the value also clears the error text that belonged to the old one.
    QCOMPARE(port.data(Roles::ErrorTextRole), QVariant(QString()));
    QCOMPARE(resets.count(), 0);
    // The write is silent: neither a reset nor dataChanged. Code that needs to know of a plain
    // write cannot rely on the model's signals.
    QCOMPARE(dataChanged.count(), 0);

    // Other roles are accepted and ignored.
    QVERIFY(model.setData(port, QStringLiteral("new comment"), Roles::CommentRole));
    QCOMPARE(port.data(Roles::CommentRole), QVariant(QString()));
    QCOMPARE(model.settings().byName(QStringLiteral("port"))->value(), QVariant(3100));
}

void TestVTRecursiveSettingsModel::writesOutsideTheListAreRefused()
{
    VTRecursiveSettingsModel model(settingsTree());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const AMenu before = model.settings();
    QVERIFY(!model.setData(QModelIndex(), 1, Roles::ValueRole));
    QVERIFY(!model.setData(model.index(model.rowCount(), 0), 1, Roles::ValueRole));
    // The row is checked before the role: CommentRole is accepted and ignored for a real row, but
    // refused here.
    QVERIFY(!model.setData(model.index(-1, 0), 1, Roles::CommentRole));
    QCOMPARE(model.settings().toJson(), before.toJson());
}

void TestVTRecursiveSettingsModel::setValueByName()
{
    VTRecursiveSettingsModel model(settingsTree());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

    // Two plain entries share the technical name: both take it, and the answer is false.
    QVERIFY(!model.setValueByName(QStringLiteral("port"), 4000));
    // The copy is kept in a variable because the item pointers fetched from it below must not
    // outlive it.
    AMenu tree = model.settings();
    const QList<AMenuItem *> ports = tree.byNames(QStringLiteral("port"));
    // The two matches are Port inside the Local branch and the top-level entry Empty.
    QCOMPARE(ports.size(), 2);
    QCOMPARE(ports.at(0)->value(), QVariant(4000));
    QCOMPARE(ports.at(1)->value(), QVariant(4000));

    // An entry with variants takes the variant with that technical value.
    QVERIFY(model.setValueByName(QStringLiteral("mode"), QStringLiteral("cloud")));
    QCOMPARE(resets.count(), 0); // rows are rebuilt only on request
    QCOMPARE(rowNames(model), (QStringList{"Connection", "Mode", "Port", "Empty"}));
    // Only now does the list catch up with the tree, replacing Port by Token.
    model.updateCurrMenu();
    QCOMPARE(rowNames(model), (QStringList{"Connection", "Mode", "Token", "Empty"}));
    QCOMPARE(model.index(1, 0).data(Roles::ValueRole), QVariant(QStringLiteral("Cloud")));

    // A technical value that no variant has gives false and leaves the chosen variant as it was.
    QVERIFY(!model.setValueByName(QStringLiteral("mode"), QStringLiteral("nowhere")));
    QCOMPARE(model.index(1, 0).data(Roles::ValueRole), QVariant(QStringLiteral("Cloud")));
    // A name that no entry carries gives false as well.
    QVERIFY(!model.setValueByName(QStringLiteral("absent"), 1));
}

void TestVTRecursiveSettingsModel::setValueByNameAcrossSubMenus()
{
    // Two makers' sub-menus share the key "baud" on an item with variants; the second one
    // (not chosen) must be set as well, and a maker without the value keeps its own.
    AMenu root;
    AMenuItem *maker = root.addMenuItem(QStringLiteral("Maker"), QStringLiteral("A"), QStringLiteral("maker"));
    AMenu *a = maker->addMenuVariant(QStringLiteral("A"), QStringLiteral("a"));
    AMenuItem *baudA = a->addMenuItem(QStringLiteral("Baud A"), QStringLiteral("9600"), QStringLiteral("baud"));
    baudA->addMenuVariant(QStringLiteral("9600"), 9600);
    baudA->addMenuVariant(QStringLiteral("115200"), 115200);
    baudA->setValue(QStringLiteral("9600"));
    AMenu *b = maker->addMenuVariant(QStringLiteral("B"), QStringLiteral("b"));
    AMenuItem *baudB = b->addMenuItem(QStringLiteral("Baud B"), QStringLiteral("19200"), QStringLiteral("baud"));
    baudB->addMenuVariant(QStringLiteral("19200"), 19200);
    baudB->addMenuVariant(QStringLiteral("115200"), 115200);
    baudB->setValue(QStringLiteral("19200"));
    AMenu *c = maker->addMenuVariant(QStringLiteral("C"), QStringLiteral("c"));
    AMenuItem *baudC = c->addMenuItem(QStringLiteral("Baud C"), QStringLiteral("4800"), QStringLiteral("baud"));
    baudC->addMenuVariant(QStringLiteral("4800"), 4800);
    // C offers only 4800, so a request for 115200 finds no variant here and must leave the value
    // alone.
    baudC->setValue(QStringLiteral("4800"));
    maker->setValue(QStringLiteral("A"));

    VTRecursiveSettingsModel model(root);
    // The answer is true although C cannot take the value: the entries under A and B can.
    QVERIFY(model.setValueByName(QStringLiteral("baud"), 115200));
    AMenu tree = model.settings();
    // Setting entries inside the sub-menus must not switch the maker that is chosen.
    QCOMPARE(tree.byName(QStringLiteral("maker"))->value(), QVariant(QStringLiteral("A")));
    const QList<AMenuItem *> bauds = tree.byNames(QStringLiteral("baud"));
    QCOMPARE(bauds.size(), 3);
    // realValue() gives the technical value of the chosen variant, here the number 115200, while
    // value() gives its display text, as in "4800" below.
    QCOMPARE(bauds.at(0)->realValue(), QVariant(115200));
    QCOMPARE(bauds.at(1)->realValue(), QVariant(115200));
    QCOMPARE(bauds.at(2)->value(), QVariant(QStringLiteral("4800")));
}

void TestVTRecursiveSettingsModel::resetErrorAndUpdateVariants()
{
    AMenu tree = settingsTree();
    for (AMenuItem *item : tree.currMenu())
        item->setErrorText(QStringLiteral("error"));
    VTRecursiveSettingsModel model(tree);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);

    QSignalSpy dataChanged(&model, &QAbstractItemModel::dataChanged);
    model.updateVariants();
    // Of the visible rows only Mode has variants, so there is one signal, for row 1.
    QCOMPARE(dataChanged.count(), 1);
    QCOMPARE(dataChanged.first().at(0).toModelIndex().row(), 1);
    // An empty role list in dataChanged is Qt's way of saying that any role of the row may have
    // changed.
    QVERIFY(dataChanged.first().at(2).value<QList<int>>().isEmpty());

    model.resetError();
    // Hidden by the level filter, cleared all the same.
    QCOMPARE(model.settings().byName(QStringLiteral("debug"))->errorText(), QString());
    QCOMPARE(model.index(2, 0).data(Roles::ErrorTextRole), QVariant(QString()));
}

void TestVTRecursiveSettingsModel::settingsAreIndependentCopies()
{
    AMenu tree = settingsTree();
    VTRecursiveSettingsModel model(tree);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Taken before the write, so it must go on showing 3000 after the model holds 1.
    AMenu out = model.settings();

    // Writes through the model reach neither the tree handed in nor one handed out earlier.
    QVERIFY(model.setData(model.index(2, 0), 1, Roles::ValueRole));
    QCOMPARE(tree.byName(QStringLiteral("port"))->value(), QVariant(3000));
    QCOMPARE(out.byName(QStringLiteral("port"))->value(), QVariant(3000));
    out = AMenu(); // dropping the copy leaves the rows valid
    QCOMPARE(model.index(2, 0).data(Roles::ValueRole), QVariant(1));

    // Invoked by name, as QML does.
    AMenu replacement;
    replacement.addMenuItem(QStringLiteral("Only"), 1);
    // invokeMethod() looks the method up by name and argument type and returns false when there is
    // none, so this fails if setSettings stops being invokable or takes another type.
    QVERIFY(QMetaObject::invokeMethod(&model, "setSettings", Q_ARG(AMenu, replacement)));
    QCOMPARE(rowNames(model), QStringList{"Only"});
    AMenu fetched;
    QVERIFY(QMetaObject::invokeMethod(&model, "settings", Q_RETURN_ARG(AMenu, fetched)));
    QCOMPARE(fetched, replacement);
}

QTEST_GUILESS_MAIN(TestVTRecursiveSettingsModel)
#include "tst_vtrecursivesettingsmodel.moc"
