/*
 * Builds small AMenu trees by hand and checks how they are walked, searched, edited, copied, and
 * written out and read back. A tree alternates between menus, which hold entries, and entries,
 * which hold named variants that are sub-menus in turn. sampleTree() supplies a common tree with
 * two levels of nesting below the root, and depthFirst(), byLevel() and names() reduce a walk to a
 * list of names, so that a whole shape is compared in one line. Each test builds its own trees, so
 * no state passes from one test to another.
 */
#include "kktPrintingShared/amenu.h"

#include <QBuffer>
#include <QtTest>

namespace {

QStringList names(const QList<AMenuItem *> &items)
{
    QStringList result;
    for (const AMenuItem *item : items)
        result << item->name();
    return result;
}

// Root: A (variants X: x1 [with variants P: p1], x2; Y: y1), B (variant Z: z1).
AMenu sampleTree()
{
    AMenu root;
    // The pointers returned here lead into the tree, so each one is used up before the list that
    // holds its entry grows again: `a` is finished with before B is added, and `x1` before x2 is.
    AMenuItem *a = root.addMenuItem(QStringLiteral("A"), QStringLiteral("X"));
    AMenu *x = a->addMenuVariant(QStringLiteral("X"), QStringLiteral("x-real"));
    AMenuItem *x1 = x->addMenuItem(QStringLiteral("x1"), 1);
    x1->addMenuVariant(QStringLiteral("P"), 10)->addMenuItem(QStringLiteral("p1"), true);
    x->addMenuItem(QStringLiteral("x2"), 2);
    a->addMenuVariant(QStringLiteral("Y"), QStringLiteral("y-real"))->addMenuItem(QStringLiteral("y1"), 3);
    // Selects variant X by its name, which gives the entry the real value "x-real". B keeps the
    // value "none", which names no variant, so z1 never shows up in the current menu.
    a->setValue(QStringLiteral("X"));
    AMenuItem *b = root.addMenuItem(QStringLiteral("B"), QStringLiteral("none"));
    b->addMenuVariant(QStringLiteral("Z"), QStringLiteral("z-real"))->addMenuItem(QStringLiteral("z1"), 4);
    return root;
}

// Collects the entries of all variants, selected or not, with each entry's sub-entries straight
// after it.
QStringList depthFirst(AMenu &menu)
{
    QStringList result;
    AMenuIterator it = menu.menuIterator();
    while (it.hasNext())
        result << it.next()->name();
    return result;
}

// Collects the same entries as depthFirst(), but finishes one level before it starts the next
// deeper one.
QStringList byLevel(const AMenu &menu)
{
    QStringList result;
    AMenuDevideByLevelIterator it = menu.devideByLevelIteratorBegin();
    while (it.hasNext())
        result << it.next()->name();
    return result;
}

} // namespace

class TestAMenu : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void entryConstruction();
    void titles();
    void setValueSelectsVariant();
    void currentMenu();
    void iteratorOrders();
    void iteratorsOnEmptyMenu();
    void byNameFindsDepthFirst();
    void pointersNeverReachACopy();
    void jsonRoundTrip();
    void jsonReading();
    void streamRoundTrip();
    void damagedStreamFailsCleanly_data();
    void damagedStreamFailsCleanly();
    void travelsInsideQVariant();
};

void TestAMenu::entryConstruction()
{
    // With only a name and a value given, the real name and the real value fall back to those two.
    const AMenuItem item(QStringLiteral("Порт"), 3000);
    QCOMPARE(item.realName(), QStringLiteral("Порт"));
    QCOMPARE(item.realValue(), QVariant(3000));
    QVERIFY(item.isRequired());
    QCOMPARE(item.usefulLevel(), SettingsMenu::Main);
    QCOMPARE(item.dtype(), QMetaType::Int);
    // An entry built without a value reports 0, which is QMetaType::UnknownType.
    QCOMPARE(AMenuItem().dtype(), 0);

    const AMenuItem technical(QStringLiteral("Port"), 1, QStringLiteral("port"), QStringLiteral("one"));
    QCOMPARE(technical.realName(), QStringLiteral("port"));
    QCOMPARE(technical.realValue(), QVariant(QStringLiteral("one")));

    AMenuItem widget;
    QCOMPARE(widget.widgetType(), QString());
    widget.setWidgetType(SettingsMenu::Switch);
    QCOMPARE(widget.widgetType(), QStringLiteral("switch"));
    // A number with no known widget behind it gives an empty type; the earlier "switch" must not
    // linger.
    widget.setWidgetType(static_cast<EDataWidgetTypes>(42));
    QCOMPARE(widget.widgetType(), QString());
    // Sets two things at once: the widget type becomes "filePicker" and the list of patterns
    // becomes the real value.
    widget.setFilePicker(QJsonArray{QStringLiteral("*.png")});
    QCOMPARE(widget.widgetType(), QStringLiteral("filePicker"));
    QCOMPARE(widget.realValue().toJsonArray(), QJsonArray{QStringLiteral("*.png")});
}

void TestAMenu::titles()
{
    AMenu menu(2, QVariant());
    // The title takes its level from the menu that receives it, here 2, while the useful level is
    // what the caller passes.
    menu.addTitle(QStringLiteral("Сеть"), SettingsMenu::Additional);
    const AMenuItem &title = menu.items.first();
    QVERIFY(title.isTitle());
    QVERIFY(!title.isRequired());
    QCOMPARE(title.level(), 2);
    QCOMPARE(title.usefulLevel(), SettingsMenu::Additional);
}

void TestAMenu::setValueSelectsVariant()
{
    AMenu tree = sampleTree();
    AMenuItem &a = tree.items[0];
    // "Y" names a variant, so the real value is taken from that variant.
    a.setValue(QStringLiteral("Y"));
    QCOMPARE(a.realValue(), QVariant(QStringLiteral("y-real")));
    // "W" names no variant, so the value itself serves as the real value; nothing of "y-real" may
    // remain.
    a.setValue(QStringLiteral("W"));
    QCOMPARE(a.realValue(), QVariant(QStringLiteral("W")));
    // The reverse lookup goes from a variant's real value to its name, whichever variant is
    // selected. An unknown real value gives an invalid QVariant.
    QCOMPARE(a.valueByRealValue(QStringLiteral("x-real")), QVariant(QStringLiteral("X")));
    QVERIFY(!a.valueByRealValue(QStringLiteral("nope")).isValid());
    QCOMPARE(a.subMenu(QStringLiteral("Y")).items.size(), 1);
    // Asking for a variant that does not exist gives an empty menu, so the result can be used
    // without a check.
    QVERIFY(a.subMenu(QStringLiteral("Q")).items.isEmpty());
    // A sub-menu lies one level below the menu that holds its entry: the root is at 0, Y at 1.
    QCOMPARE(a.subMenu(QStringLiteral("Y")).level(), 1);

    // A name added again keeps its one place in the list and gets a fresh sub-menu.
    a.addMenuVariant(QStringLiteral("Y"), QStringLiteral("y2"));
    QCOMPARE(a.menuNames(), (QStringList{QStringLiteral("X"), QStringLiteral("Y")}));
    QVERIFY(a.subMenu(QStringLiteral("Y")).items.isEmpty());
    a.clearVariants();
    QVERIFY(a.variantsIsEmpty());
    QVERIFY(!a.hasVariants());
}

void TestAMenu::currentMenu()
{
    AMenu tree = sampleTree();
    // Only selected variants are followed. A has the value "X", so x1 and x2 appear; x1 has the
    // value 1, which does not name its variant "P", so p1 is left out.
    QCOMPARE(names(tree.currMenu()), (QStringList{"A", "x1", "x2", "B"}));
    tree.items[0].setValue(QStringLiteral("Y"));
    QCOMPARE(names(tree.currMenu()), (QStringList{"A", "y1", "B"}));

    AMenu flat;
    flat.addTitle(QStringLiteral("T"));
    flat.addMenuItem(QStringLiteral("a"), 1, QStringLiteral("key"));
    flat.addMenuItem(QStringLiteral("b"), 2, QStringLiteral("key"), QStringLiteral("two"));
    QCOMPARE(names(flat.currMenu()), (QStringList{"T", "a", "b"}));
    // Keyed by the shown names, so both entries with the real name "key" survive here, and the
    // title is included.
    const QVariantMap shown = flat.currSettings();
    QCOMPARE(shown.keys(), (QStringList{"T", "a", "b"}));
    const QVariantMap real = flat.currRealSettings();
    QCOMPARE(real.size(), 1); // the title is skipped; the later "key" wins
    QCOMPARE(real.value(QStringLiteral("key")), QVariant(QStringLiteral("two")));

    // The walk hands out the tree's own entries.
    flat.currMenu().at(1)->setErrorText(QStringLiteral("bad"));
    QCOMPARE(flat.items.at(1).errorText(), QStringLiteral("bad"));
}

void TestAMenu::iteratorOrders()
{
    AMenu tree = sampleTree();
    QCOMPARE(depthFirst(tree), (QStringList{"A", "x1", "p1", "x2", "y1", "B", "z1"}));
    // Level 0 gives A and B, level 1 gives x1, x2, y1 and z1 across both parents, and level 2
    // gives p1.
    QCOMPARE(byLevel(tree), (QStringList{"A", "B", "x1", "x2", "y1", "z1", "p1"}));

    // The level iterator hands out its own copies.
    AMenuDevideByLevelIterator it = tree.devideByLevelIteratorBegin();
    // The pointer leads to the iterator's copy, so renaming it leaves the tree alone. It must also
    // stay valid while the iterator moves on, which the last check of this test relies on.
    AMenuItem *first = it.next();
    first->setName(QStringLiteral("changed"));
    QCOMPARE(tree.items.first().name(), QStringLiteral("A"));
    while (it.hasNext())
        it.next();
    QCOMPARE(first->name(), QStringLiteral("changed"));
}

void TestAMenu::iteratorsOnEmptyMenu()
{
    AMenu empty;
    QVERIFY(!empty.menuIterator().hasNext());
    QVERIFY(!empty.devideByLevelIteratorBegin().hasNext());

    // Variants without entries add nothing.
    AMenu menu;
    // Variant V is selected but has no entries, so the walks must step over it instead of ending
    // early or handing out an empty entry.
    menu.addMenuItem(QStringLiteral("only"), QStringLiteral("V"))->addMenuVariant(QStringLiteral("V"), 1);
    QCOMPARE(depthFirst(menu), QStringList{"only"});
    QCOMPARE(byLevel(menu), QStringList{"only"});
}

void TestAMenu::byNameFindsDepthFirst()
{
    AMenu tree;
    AMenuItem *mode = tree.addMenuItem(QStringLiteral("Mode"), QStringLiteral("A"));
    mode->addMenuVariant(QStringLiteral("A"), 1)->addMenuItem(QStringLiteral("inA"), 1);
    // Its real name equals that of the later top-level entry. "Mode" has the value "A", so this
    // entry belongs to a variant that is not in the current menu.
    mode->addMenuVariant(QStringLiteral("B"), 2)->addMenuItem(QStringLiteral("Port (B)"), 2, QStringLiteral("port"));
    tree.addMenuItem(QStringLiteral("Port"), 3, QStringLiteral("port"));

    // The unselected variant's entry comes first in depth-first order.
    QCOMPARE(tree.byName(QStringLiteral("port"))->name(), QStringLiteral("Port (B)"));
    const AMenu &constTree = tree;
    QCOMPARE(constTree.byName(QStringLiteral("port"))->name(), QStringLiteral("Port (B)"));
    QCOMPARE(names(tree.byNames(QStringLiteral("port"))), (QStringList{"Port (B)", "Port"}));
    // The search compares real names and is case-sensitive: "PORT" does not find "port".
    QVERIFY(tree.byName(QStringLiteral("PORT")) == nullptr);
    QVERIFY(tree.byNames(QStringLiteral("none")).isEmpty());
}

void TestAMenu::pointersNeverReachACopy()
{
    AMenu tree = sampleTree();
    // The copy may share its data with `tree` until one of them changes. An edit through a pointer
    // must then separate every level on the way down: p1 lies under A, variant X, x1 and variant
    // P, and a level left shared would show the edit in `copy` too.
    const AMenu copy = tree;
    tree.byName(QStringLiteral("p1"))->setValue(false);
    // Index 1 is x1, since the current menu starts with A and then the entries of its selected
    // variant X.
    tree.currMenu().at(1)->setComment(QStringLiteral("edited"));
    QCOMPARE(copy.byName(QStringLiteral("p1"))->value(), QVariant(true));
    QCOMPARE(copy.byName(QStringLiteral("x1"))->comment(), QString());
    QCOMPARE(tree.byName(QStringLiteral("x1"))->comment(), QStringLiteral("edited"));

    // The same holds in the other direction: an edit in the deep copy must not show up in its
    // source.
    AMenu deep = tree.deepCopy();
    deep.byName(QStringLiteral("z1"))->setValue(99);
    QCOMPARE(tree.byName(QStringLiteral("z1"))->value(), QVariant(4));
}

void TestAMenu::jsonRoundTrip()
{
    AMenu tree = sampleTree();
    AMenuItem &a = tree.items[0];
    a.setComment(QStringLiteral("подсказка"));
    a.setUsefulLevel(SettingsMenu::Additional);
    a.setIsRequired(false);
    a.setErrorText(QStringLiteral("error"));
    a.setLoading(true);
    a.setOnlyVariants(true);
    a.setWidgetType(SettingsMenu::Switch);

    AMenu back;
    QVERIFY(back.fromJson(tree.toJson()));
    // This holds although the error text, the loading flag, the variants-only flag and the widget
    // type differ, as the end of the test shows. Equality therefore does not cover those fields,
    // and fields that matter are checked one by one below.
    QCOMPARE(back, tree);
    const AMenuItem &b = back.items[0];
    QCOMPARE(b.value(), QVariant(QStringLiteral("X")));
    QCOMPARE(b.realValue(), QVariant(QStringLiteral("x-real")));
    QCOMPARE(b.comment(), QStringLiteral("подсказка"));
    QCOMPARE(b.usefulLevel(), SettingsMenu::Additional);
    QVERIFY(!b.isRequired());
    QCOMPARE(b.menuNames(), a.menuNames());
    QCOMPARE(b.subMenu(QStringLiteral("X")).realValue(), QVariant(QStringLiteral("x-real")));
    QCOMPARE(b.subMenu(QStringLiteral("X")).level(), 1);
    // Compares the entries of unselected variants as well, which the current menu would not show.
    QCOMPARE(depthFirst(back), depthFirst(tree));
    // Not part of the JSON form.
    QCOMPARE(b.errorText(), QString());
    QVERIFY(!b.loading());
    QVERIFY(!b.onlyVariants());
    QCOMPARE(b.widgetType(), QString());
}

void TestAMenu::jsonReading()
{
    AMenu menu;
    // An empty item list makes fromJson() return false, yet the level is still taken over. A false
    // result therefore does not mean that the menu is unchanged.
    QVERIFY(!menu.fromJson(QJsonObject{{QStringLiteral("items"), QJsonArray()}, {QStringLiteral("level"), 3}}));
    QVERIFY(menu.items.isEmpty());
    QCOMPARE(menu.level(), 3);

    // Elements that are no objects read as empty entries; entries already present stay in front.
    menu.addMenuItem(QStringLiteral("kept"), 1);
    QVERIFY(menu.fromJson(QJsonObject{{QStringLiteral("items"), QJsonArray{5}}}));
    QCOMPARE(menu.items.size(), 2);
    QCOMPARE(menu.items.first().name(), QStringLiteral("kept"));
    const AMenuItem &blank = menu.items.last();
    QVERIFY(!blank.isRequired()); // absent reads as null: false
    QCOMPARE(blank.usefulLevel(), SettingsMenu::Main);
    // The second object has no "level", and the absent value reads as 0, replacing the 3 from the
    // first read.
    QCOMPARE(menu.level(), 0);
}

void TestAMenu::streamRoundTrip()
{
    AMenu tree = sampleTree();
    tree.setLevel(0);
    AMenuItem &a = tree.items[0];
    a.setComment(QStringLiteral("c"));
    a.setIsTitle(true);
    a.setUsefulLevel(SettingsMenu::Hidden);
    // A list with an int, a string and a nested string list checks that the stream keeps the type
    // of each element and not only its text.
    tree.items[1].setValue(QVariantList{1, QStringLiteral("two"), QStringList{QStringLiteral("3")}});
    // Puts a JSON array into the real value, so that this kind of variant has to pass through the
    // stream too.
    tree.items[1].setFilePicker(QJsonArray{QStringLiteral("*.json")});

    QByteArray bytes;
    {
        // The inner block ends the writing stream before `bytes` is read back.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << tree;
    }
    AMenu back;
    QDataStream in(bytes);
    in >> back;
    QCOMPARE(in.status(), QDataStream::Ok);
    QCOMPARE(back, tree);
    QCOMPARE(depthFirst(back), depthFirst(tree));
    QCOMPARE(back.items[0].comment(), QStringLiteral("c"));
    QVERIFY(back.items[0].isTitle());
    QCOMPARE(back.items[0].usefulLevel(), SettingsMenu::Hidden);
    QCOMPARE(back.items[0].realValue(), QVariant(QStringLiteral("x-real")));
    QCOMPARE(back.items[1].value(), tree.items[1].value());
    QCOMPARE(back.items[1].realValue().toJsonArray(), QJsonArray{QStringLiteral("*.json")});
    // Two levels down, the variant's real value must still be the number 10.
    QCOMPARE(back.items[0].subMenu(QStringLiteral("X")).items[0].subMenu(QStringLiteral("P")).realValue(), QVariant(10));
    QCOMPARE(back.toJson(), tree.toJson());
}

void TestAMenu::damagedStreamFailsCleanly_data()
{
    QTest::addColumn<QByteArray>("bytes");

    QByteArray good;
    {
        QDataStream out(&good, QIODevice::WriteOnly);
        out << sampleTree();
    }
    // Writes raw fields in the stream's own order, so that a row can break off or state a false
    // count at an exact place.
    auto stream = [](auto &&write) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        write(out);
        return bytes;
    };

    QTest::newRow("empty") << QByteArray();
    QTest::newRow("truncated") << good.left(good.size() / 2);
    // The entry count is a signed 64-bit number, so a negative one can be written and has to be
    // refused.
    QTest::newRow("negative count") << stream([](QDataStream &s) { s << qint64(-5); });
    // Announces the largest possible count but supplies one entry. A reader that reserved room
    // from the count, before reading, would ask for far more memory than exists.
    QTest::newRow("huge count") << stream([](QDataStream &s) { s << qint64(Q_INT64_C(0x7fffffffffffffff)) << AMenuItem(QStringLiteral("x")); });
    // One entry whose fields are whole and which has 0 sub-menus, followed by a name list that
    // claims 0xfffffff0 = 4294967280 names and holds none.
    QTest::newRow("huge variant names list") << stream([](QDataStream &s) {
        s << qint64(1) << QString(QStringLiteral("a")) << QVariant(1) << QString() << QVariant(1)
          << quint32(0) << quint32(0xfffffff0u);
    });
    // A streamed QVariant starts with its type number and a null flag. The value's outer list
    // holds one element, so the false count sits one list deeper, where a check of the outer list
    // alone would miss it.
    QTest::newRow("huge list inside a variant") << stream([](QDataStream &s) {
        s << qint64(1) << QString(QStringLiteral("a"));
        s << quint32(QMetaType::QVariantList) << qint8(0) << quint32(1) // a list of one list...
          << quint32(QMetaType::QVariantList) << qint8(0) << quint32(0xfffffff0u); // ...claiming 4e9 items
    });
    QTest::newRow("huge string list inside a variant") << stream([](QDataStream &s) {
        s << qint64(1) << QString(QStringLiteral("a"));
        s << quint32(QMetaType::QStringList) << qint8(0) << quint32(0xfffffff0u);
    });
    QTest::newRow("unknown variant type") << stream([](QDataStream &s) {
        s << qint64(1) << QString(QStringLiteral("a")) << quint32(0x7fff) << qint8(0);
    });
    // Each pass stops right after the variant's name, so the next pass's count is read as the
    // start of that variant's sub-menu. The result is 200 menus, each inside the one before.
    QByteArray deep = stream([](QDataStream &s) {
        // Each level: one entry named "d" with a value, real name and real value, one variant.
        for (int i = 0; i < 200; ++i)
            s << qint64(1) << QString(QStringLiteral("d")) << QVariant() << QString() << QVariant() << quint32(1) << QString(QStringLiteral("v"));
    });
    QTest::newRow("nested too deep") << deep;
}

void TestAMenu::damagedStreamFailsCleanly()
{
    QFETCH(QByteArray, bytes);
    QDataStream in(bytes);
    AMenu menu;
    in >> menu;
    // Only the stream's status is checked; what `menu` holds after a failed read is left open.
    QVERIFY(in.status() != QDataStream::Ok);
}

void TestAMenu::travelsInsideQVariant()
{
    const AMenu tree = sampleTree();
    const QVariant v = QVariant::fromValue(tree);
    QCOMPARE(v.value<AMenu>(), tree);
    // The two trees are built separately, so this holds only if QVariant compares them through
    // AMenu's own equality and not by identity. The renamed entry below shows that a difference is
    // noticed as well.
    QVERIFY(v == QVariant::fromValue(sampleTree()));
    AMenu renamed = sampleTree();
    renamed.items[1].setName(QStringLiteral("C"));
    QVERIFY(v != QVariant::fromValue(renamed));
}

// Runs under QCoreApplication, so no display is needed. The .moc file is included below because
// the class with Q_OBJECT is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestAMenu)
#include "tst_amenu.moc"
