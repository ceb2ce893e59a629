/*
 * Checks the create_client flow, which adds a client or overwrites an existing one, and the
 * birthday window that decides part of the starting bonus. init() pins the flow clock to noon on a
 * fixed day and loads two bonus programmes and two clients into a new database, so timestamps and
 * bonuses can be compared exactly. The flow tests pass JSON arguments by flow name, then look at
 * the stored row, the sync journal and the change signal. A refused or failed run must leave all
 * three as they were. The clock is process-wide state, so cleanup() has to release it.
 */
#include "../order/orderflowfixture.h"

#include "entities/discount.h"
#include "flows/client/createclientflow.h"
#include "flows/flowclock.h"
#include "models/syncmodel.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Flattens a flow result for comparison: an empty list on success, otherwise a message and a
// description. The description can be an empty text, as for an unknown uuid.
QStringList texts(const FlowResult &result)
{
    QStringList out;
    for (const QJSValue &value : result)
        out << value.toString();
    return out;
}

// The same month and day as c1's birth date. The birth dates in the data rows are chosen around
// it, so moving this day changes the expected bonuses.
const QDate kToday(2024, 6, 15);

// Programme 5: welcome 100, birthday 500 within three days either way; 6: no birthday bonus.
// Client c1 is live; c-gone is soft-deleted and holds no phone, e-mail or card any more.
const QStringList kFixture{
    QStringLiteral("INSERT INTO discount (id, type, name, percent, sum, entity, entity_io_type, calc_type, welcome_bonus,"
                   " birthday_bonus, birthday_before_days, birthday_after_days) VALUES"
                   " (5, 'client_bonus', 'Бонусы', 0, 0, 'non_entity', 'in', 'percent', 100, 500, 3, 3),"
                   " (6, 'client_bonus', 'Без дня рождения', 0, 0, 'non_entity', 'in', 'percent', 100, 0, 3, 3)"),
    QStringLiteral("INSERT INTO client (id, uuid, is_active, firstname, lastname, patronymic, phone_number, is_male,"
                   " bonus_balance, total_spent, date_birth, email, card_number, discount_id, created_at, updated_at,"
                   " deleted_at) VALUES"
                   " (17, 'c1', 1, 'Иван', 'Иванов', 'Иванович', '+79000000001', 1, 250, 900, '1990-06-15',"
                   " 'Ivan@Mail.ru', '111', 5, 50, 50, NULL),"
                   " (18, 'c-gone', 1, 'Пётр', 'Петров', '', '+79000000009', 1, 0, 0, '', 'gone@mail.ru', '999', 0,"
                   " 50, 50, 60)"),
};

} // namespace

class TestClientFlows : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void birthdayPeriod_data();
    void birthdayPeriod();
    void newClientFieldsAndBonus_data();
    void newClientFieldsAndBonus();
    void overwriteKeepsWhatTheFlowDoesNotOwn();
    void refusals_data();
    void refusals();
    void failingJournalRowLeavesNothing();

private:
    // "last|first|patronymic|phone|birth|male|email|card|comment|discount|bonus" of one client.
    QString clientRow(const QString &where) const
    {
        // Joining a null with || makes the whole string null, so each column gets a fallback:
        // empty text for these, 0 for the two numbers added after the loop.
        QStringList columns;
        for (const char *column : {"lastname", "firstname", "patronymic", "phone_number", "date_birth", "is_male", "email",
                                   "card_number", "comment"})
            columns << QStringLiteral("IFNULL(%1, '')").arg(QLatin1String(column));
        columns << "IFNULL(discount_id, 0)" << "IFNULL(bonus_balance, 0)";
        // The condition goes into the SQL as written and should match one client, because a single
        // value is read back.
        return f->value("SELECT " + columns.join(" || '|' || ") + " FROM client WHERE " + where).toString();
    }

    OrderFlowFixture *f = nullptr;
};

void TestClientFlows::init()
{
    // Noon keeps the pinned moment well away from a change of day.
    FlowClock::set([] { return QDateTime(kToday, QTime(12, 0)); });
    f = new OrderFlowFixture;
    QVERIFY(f->ok());
    QVERIFY(f->exec(kFixture));
}

void TestClientFlows::cleanup()
{
    delete f;
    f = nullptr;
    // The clock is set through a static call, so the pinned time would otherwise stay in force
    // after this test.
    FlowClock::set({});
}

// The window is laid around today, not around the birthday: it runs from today minus "before" to
// today plus "after", and the birthday of any year has to fall inside. With 15 June and 3/3 it
// covers 12 to 18 June, both ends included.
void TestClientFlows::birthdayPeriod_data()
{
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("birth");
    QTest::addColumn<int>("bonus");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("inPeriod");

    QTest::newRow("birthday today, born years ago") << kToday << "1990-06-15" << 500 << 3 << 3 << true;
    QTest::newRow("last day after") << kToday << "1990-06-18" << 500 << 3 << 3 << true;
    QTest::newRow("one day past the end") << kToday << "1990-06-19" << 500 << 3 << 3 << false;
    QTest::newRow("first day before") << kToday << "1990-06-12" << 500 << 3 << 3 << true;
    QTest::newRow("one day before the start") << kToday << "1990-06-11" << 500 << 3 << 3 << false;
    // 30 December plus 3 days reaches 2 January, so the birthday must be tried in the next year as
    // well; the row below needs the previous year, as 1 January minus 3 days is 29 December.
    QTest::newRow("window into next year") << QDate(2024, 12, 30) << "1990-01-02" << 500 << 0 << 3 << true;
    QTest::newRow("window into last year") << QDate(2025, 1, 1) << "1990-12-30" << 500 << 3 << 0 << true;
    // In a year without 29 February the birthday counts as 28 February. The window is 0 days wide
    // here, so 1 March in the next row is already outside.
    QTest::newRow("29 February on 28 February") << QDate(2023, 2, 28) << "2000-02-29" << 500 << 0 << 0 << true;
    QTest::newRow("29 February not on 1 March") << QDate(2023, 3, 1) << "2000-02-29" << 500 << 0 << 0 << false;
    QTest::newRow("29 February in a leap year") << QDate(2024, 2, 29) << "2000-02-29" << 500 << 0 << 0 << true;
    // With -5 read as 0 the window shrinks to today alone: the 15th is in and the 16th is out.
    QTest::newRow("negative counts as 0, same day") << kToday << "1990-06-15" << 500 << -5 << -5 << true;
    QTest::newRow("negative counts as 0, next day") << kToday << "1990-06-16" << 500 << -5 << -5 << false;
    // Neither an empty text nor a date with dots parses as yyyy-MM-dd, so the check gets an
    // invalid date and must answer false.
    QTest::newRow("no date") << kToday << "" << 500 << 3 << 3 << false;
    QTest::newRow("day first with dots") << kToday << "15.06.1990" << 500 << 3 << 3 << false;
    // A bonus of 0 switches the period off even when the birthday is today.
    QTest::newRow("no birthday bonus") << kToday << "1990-06-15" << 0 << 3 << 3 << false;
}

void TestClientFlows::birthdayPeriod()
{
    QFETCH(QDate, today);
    QFETCH(QString, birth);
    QFETCH(int, bonus);
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, inPeriod);
    Discount discount;
    discount.birthday_bonus = bonus;
    discount.birthday_before_days = before;
    discount.birthday_after_days = after;
    QCOMPARE(CreateClientFlow::isBirthdayPeriod(QDate::fromString(birth, "yyyy-MM-dd"), discount, today), inPeriod);
}

void TestClientFlows::newClientFieldsAndBonus_data()
{
    // "stored" follows the layout of clientRow(); its last two parts are the programme id and the
    // bonus balance.
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QString>("stored");

    // An undefined discount leaves the key out, which is a different input from the explicit null
    // sent in the "nulls" row.
    const auto client = [](const QString &fullname, const QJsonValue &discount, const QString &born) {
        QJsonObject args{{"fullname", fullname}, {"bornDate", born}, {"phone", "+79000000002"}, {"isMale", false},
                         {"email", "new@mail.ru"}, {"cardNumber", "222"}, {"comment", "VIP"}};
        if (!discount.isUndefined())
            args.insert("discountId", discount);
        return args;
    };
    // The fourth word of the name is dropped. Programme 5 gives 100 for the welcome and 500 for
    // the birthday, so the balance is 600.
    QTest::newRow("three words and one more, birthday today")
        << client("Сидоров Сидор Сидорович Лишний", 5, "1985-06-15")
        << "Сидоров|Сидор|Сидорович|+79000000002|1985-06-15|0|new@mail.ru|222|VIP|5|600";
    // Repeated spaces do not create empty name parts. 19 June is four days ahead and the window
    // ends after three, so just the welcome 100 is paid.
    QTest::newRow("two words among spaces, birthday four days on")
        << client("  Сидоров   Сидор  ", 5, "1985-06-19") << "Сидоров|Сидор||+79000000002|1985-06-19|0|new@mail.ru|222|VIP|5|100";
    // A name of a single word is not split or trimmed: it lands in lastname with its spaces.
    QTest::newRow("one word kept as sent, no programme")
        << client(" Сидоров ", QJsonValue(QJsonValue::Undefined), "1985-06-15")
        << " Сидоров |||+79000000002|1985-06-15|0|new@mail.ru|222|VIP|0|0";
    // A caller that sends null for what it leaves empty.
    QTest::newRow("nulls for the optional fields")
        << QJsonObject{{"fullname", "Сидоров Сидор"}, {"uuid", QJsonValue::Null}, {"discountId", QJsonValue::Null},
                       {"bornDate", QJsonValue::Null}, {"phone", QJsonValue::Null}, {"isMale", QJsonValue::Null},
                       {"email", QJsonValue::Null}, {"cardNumber", QJsonValue::Null}, {"comment", QJsonValue::Null}}
        << "Сидоров|Сидор||||0||||0|0";
    QTest::newRow("programme without birthday bonus") << client("Сидоров Сидор", 6, "1985-06-15")
                                                      << "Сидоров|Сидор||+79000000002|1985-06-15|0|new@mail.ru|222|VIP|6|100";
    // No programme 77 exists. The id is stored all the same, but there is nothing to take a bonus
    // from, so the balance is 0.
    QTest::newRow("unknown programme") << client("Сидоров Сидор", 77, "1985-06-15")
                                       << "Сидоров|Сидор||+79000000002|1985-06-15|0|new@mail.ru|222|VIP|77|0";
    // The date text is stored exactly as sent, but it gives no birthday bonus: 100 instead of 600.
    QTest::newRow("birth date day first") << client("Сидоров Сидор", 5, "15.06.1985")
                                          << "Сидоров|Сидор||+79000000002|15.06.1985|0|new@mail.ru|222|VIP|5|100";
}

void TestClientFlows::newClientFieldsAndBonus()
{
    QFETCH(QJsonObject, args);
    QFETCH(QString, stored);
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);

    QCOMPARE(texts(f->run("create_client", args)), QStringList());

    // Picks out the added client by excluding the two from the fixture, since its uuid is made by
    // the flow and not known here.
    const QString where = "uuid NOT IN ('c1', 'c-gone')";
    QCOMPARE(clientRow(where), stored);
    // The row's time comes from the pinned clock, in whole seconds, and not from the system time.
    QCOMPARE(f->value("SELECT created_at FROM client WHERE " + where).toLongLong(), QDateTime(kToday, QTime(12, 0)).toSecsSinceEpoch());
    QCOMPARE(f->value("SELECT is_active FROM client WHERE " + where).toInt(), 1);
    const QList<QJsonObject> journal = f->journal("client");
    QCOMPARE(journal.size(), 1);
    // The journal row must carry the uuid of the stored client, or the change would be synced to a
    // different one.
    QCOMPARE(journal[0].value("uuid").toString(), f->value("SELECT uuid FROM client WHERE " + where).toString());
    QStringList keys = journal[0].keys();
    keys.sort();
    QStringList expected{"card_number", "comment", "created_at", "date_birth", "discount_id", "email", "firstname", "id",
                         "is_male", "lastname", "patronymic", "phone_number", "updated_at", "updated_changes", "uuid"};
    // The journal includes bonus_balance as soon as a programme id was sent, even for the unknown
    // programme 77 whose bonus is 0. toInt(0) treats both a missing id and a null as 0.
    if (args.value("discountId").toInt(0) != 0)
        expected << "bonus_balance";
    expected.sort();
    QCOMPARE(keys, expected);
    QCOMPARE(tables.size(), 1);
    // The signal names just the client table, although a journal row was written to sync as well.
    QCOMPARE(tables[0][0].value<TableSet>(), TableSet{"client"});
}

void TestClientFlows::overwriteKeepsWhatTheFlowDoesNotOwn()
{
    // Its own phone, e-mail and card pass the rule; missing keys clear their fields.
    QCOMPARE(texts(f->run("create_client", {{"uuid", "c1"}, {"fullname", "Иванов Иван"}, {"phone", "+79000000001"},
                                            {"email", "ivan@mail.ru"}, {"cardNumber", "111"}})),
             QStringList());

    // The overwrite replaces the whole form: patronymic, birth date, comment and programme are
    // cleared and is_male drops to 0 because the call left them out. The balance of 250 stays.
    QCOMPARE(clientRow("uuid = 'c1'"), QStringLiteral("Иванов|Иван||+79000000001||0|ivan@mail.ru|111||0|250"));
    // These columns belong to others: the id, the creation time, the amount spent and the active
    // flag must come through an overwrite untouched.
    QCOMPARE(f->value("SELECT id || '|' || created_at || '|' || total_spent || '|' || is_active FROM client"
                      " WHERE uuid = 'c1'").toString(),
             QStringLiteral("17|50|900|1"));
    QCOMPARE(f->count("SELECT COUNT(*) FROM client"), 2);
    QStringList keys = f->journal("client").value(0).keys();
    keys.sort();
    // Compared with a new client, id and bonus_balance are absent: the overwrite did not set them,
    // so it must not send them on.
    QCOMPARE(keys, (QStringList{"card_number", "comment", "created_at", "date_birth", "discount_id", "email", "firstname",
                                "is_male", "lastname", "patronymic", "phone_number", "updated_at", "updated_changes", "uuid"}));
}

void TestClientFlows::refusals_data()
{
    QTest::addColumn<QJsonObject>("args");
    QTest::addColumn<QStringList>("answer");

    const QString refused = QStringLiteral("Невозможно создать");
    QTest::newRow("taken phone") << QJsonObject{{"fullname", "Новый Клиент"}, {"phone", "+79000000001"}}
                                 << QStringList{refused, "Данный номер телефона занят.\n"};
    QTest::newRow("taken e-mail in other letter case") << QJsonObject{{"fullname", "Новый Клиент"}, {"email", "IVAN@mail.RU"}}
                                                       << QStringList{refused, "Данный email занят.\n"};
    QTest::newRow("taken card") << QJsonObject{{"fullname", "Новый Клиент"}, {"cardNumber", "111"}}
                                << QStringList{refused, "Данный номер карты занят.\n"};
    // The names come from fullname alone; if firstName and lastName counted, no match would be
    // found. c1 has a patronymic and this call has none, so last name, first name and birth date
    // are enough for a match.
    QTest::newRow("same person, caller's names ignored")
        << QJsonObject{{"fullname", "Иванов Иван"}, {"firstName", "Другой"}, {"lastName", "Другой"}, {"bornDate", "1990-06-15"}}
        << QStringList{refused, "Данный клиент зарегистрирован.\n"};
    // The uuid must be compared as one plain value. Pasted into the SQL text, its quotes would
    // make the condition true for existing clients and the flow would go on to overwrite.
    QTest::newRow("unknown uuid") << QJsonObject{{"uuid", "c' OR '1'='1"}, {"fullname", "Новый Клиент"}}
                                  << QStringList{"Клиент не найден", ""};
    // Checked before the rule and before any write.
    QTest::newRow("no name") << QJsonObject{{"phone", "+79000000003"}} << QStringList{refused, "Не указано имя клиента"};
    // Types are strict: the text "5" is not read as the number 5, and in the next row a number is
    // not accepted as a card number.
    QTest::newRow("programme id sent as text") << QJsonObject{{"fullname", "Новый Клиент"}, {"discountId", "5"}}
                                               << QStringList{refused, "Неверное значение поля «discountId»"};
    QTest::newRow("card number sent as a number") << QJsonObject{{"fullname", "Новый Клиент"}, {"cardNumber", 111}}
                                                  << QStringList{refused, "Неверное значение поля «cardNumber»"};
    // 256 characters is one more than the limit of 255.
    QTest::newRow("name past its length") << QJsonObject{{"fullname", QString(256, QLatin1Char('a'))}}
                                          << QStringList{refused, "Поле «fullname» длиннее 255 символов"};
}

void TestClientFlows::refusals()
{
    QFETCH(QJsonObject, args);
    QFETCH(QStringList, answer);
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    LogCapture log;

    QCOMPARE(texts(f->run("create_client", args)), answer);

    // The count includes the soft-deleted client, so 2 means that no row was added or removed.
    QCOMPARE(f->count("SELECT COUNT(*) FROM client"), 2);
    QCOMPARE(clientRow("uuid = 'c1'"), QStringLiteral("Иванов|Иван|Иванович|+79000000001|1990-06-15|1|Ivan@Mail.ru|111||5|250"));
    QCOMPARE(f->count("SELECT COUNT(*) FROM sync"), 0);
    QCOMPARE(tables.size(), 0);
    // A refusal writes exactly one line, at level 2, and it starts with the same message the user
    // gets.
    QCOMPARE(log.taken().size(), 1);
    QCOMPARE(log.taken()[0].level, 2);
    QVERIFY(log.taken()[0].text.startsWith("[FLOW][CREATECLIENT] status=error msg=\"" + answer[0] + "\" desc="));
}

void TestClientFlows::failingJournalRowLeavesNothing()
{
    // Lets the client row be written and then fails the journal insert. Both belong to one
    // transaction, so the client must disappear too; otherwise it would exist locally with no
    // record to sync.
    QVERIFY(f->exec({"CREATE TRIGGER refuse BEFORE INSERT ON sync BEGIN SELECT RAISE(ABORT, 'journal refused'); END"}));
    QSignalSpy tables(&f->env, &AppEnv::tablesChanged);
    // The in-memory sync model is watched as well: it must not show or announce a journal row that
    // was rolled back.
    QSignalSpy inserted(f->env.syncModel, &SyncModel::inserted);

    const FlowResult result = f->run("create_client", {{"fullname", "Новый Клиент"}, {"discountId", 5}});

    QCOMPARE(result.size(), 2);
    // The user sees a general text about a database rule; the trigger's own "journal refused" does
    // not reach the description.
    QCOMPARE(result.errorDescription(), QStringLiteral("Запись отклонена правилом базы данных"));
    QCOMPARE(f->count("SELECT COUNT(*) FROM client"), 2);
    QCOMPARE(f->env.syncModel->rowCount(), 0);
    QCOMPARE(inserted.size(), 0);
    QCOMPARE(tables.size(), 0);
}

QTEST_MAIN(TestClientFlows)
#include "tst_clientflows.moc"
