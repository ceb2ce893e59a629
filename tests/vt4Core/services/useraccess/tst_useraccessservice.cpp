/*
 * Checks UserAccessService end to end: a test signs in a user with a given access text, asks the
 * service for an action or view, and compares the returned answer, the state of the future, the
 * values passed to a callback and the exact log lines. Requests that need a PIN are then settled
 * through pinCodeAccess(), reject(), a newer request or the end of the service. init() builds a
 * fresh migrated database, environment and service for each data row, and cleanup() takes them
 * down in reverse. PIN owners go through the database into the user model, while the signed-in
 * user is set directly on the environment.
 */
#include "appenv.h"
#include "models/usermodel.h"
#include "services/db/migrations/cumulativemigration/cumulativemigration.h"
#include "services/useraccess/useraccessservice.h"
#include "shared/appexception.h"
#include "shared/logger.h"
#include "testsupport.h"

#include <QJSEngine>
#include <QSignalSpy>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

// One call of the log hook, reduced to what the tests compare. The two arguments that
// captureLine() leaves unnamed are dropped.
struct LogLine
{
    QString message;
    QString function;
    int level = -1;
};
// Global because the hook is a plain function pointer and can carry no object. init() empties it;
// a test that compares the lines of one step only clears it again just before that step.
QList<LogLine> g_lines;

void captureLine(const QString &message, const char *, const char *function, int, int level)
{
    g_lines.append({message, QString::fromLatin1(function), level});
}

// "level function: message" of every captured line.
QStringList capturedLines()
{
    QStringList lines;
    // The level is filled in first, then function and message in a single arg() call, so a percent
    // sign inside a message is not taken for a placeholder.
    for (const LogLine &line : g_lines)
        lines << QStringLiteral("%1 %2: %3").arg(line.level).arg(line.function, line.message);
    return lines;
}

// The id also goes into the last name, so id 2 gives "Petrov2" and a log line shows which of
// several PIN owners was picked. Fields not set here keep the defaults of User.
User userWith(int id, const QString &access, const QString &pin = QString())
{
    User user;
    user.id = id;
    user.firstname = QStringLiteral("Ivan");
    user.lastname = QStringLiteral("Petrov%1").arg(id);
    user.access = access;
    user.pin = pin;
    return user;
}

// Access texts with one letter at position n (0: open_shift, 1: close_shift).
QString letterAt(int n, QChar letter, QChar filler = QLatin1Char('d'))
{
    // The text has 23 letters, so n must lie in 0 to 22. letterAt(1, 'a') gives "da" followed by
    // 21 more "d"; a filler of 'a' instead shows that a refusal comes from position n alone.
    QString access(23, filler);
    access[n] = letter;
    return access;
}

// Granted (finished), waiting, failed at once (an empty TextException), cancelled.
enum class Outcome { Finished, Waiting, Failed, Cancelled, Other };

} // namespace

// Lets Outcome be a test data column and be read back by QFETCH. It stands outside the unnamed
// namespace because the macro specializes a Qt template at global scope.
Q_DECLARE_METATYPE(Outcome)

class TstUserAccessService : public QObject
{
    Q_OBJECT

private:
    // Declared in the order of creation. The service gets a plain pointer to the environment, so
    // the environment has to outlive it.
    std::unique_ptr<TempDatabase> m_db;
    std::unique_ptr<AppEnv> m_env;
    std::unique_ptr<UserAccessService> m_service;
    // One engine serves all tests, so its global "calls" array survives from one test to the next
    // until callback() replaces it.
    QJSEngine m_engine;
    // Not reset by init(): Qt Test runs all slots on one object, so the number keeps growing over
    // the whole run.
    quint64 m_signIns = 0;

    // The variable only takes a record whose id or updated_at differs.
    void signIn(const QString &access)
    {
        User user = userWith(1, access);
        // The id is 1 at each sign-in, so only a new updated_at makes the variable accept the
        // changed access text when a test signs in more than once.
        user.updated_at = ++m_signIns;
        m_env->user.set(user);
    }

    // The stored users, in this order, loaded into the environment's user model.
    bool setPinOwners(const QList<User> &owners)
    {
        QSqlQuery query(m_db->db());
        // Clears the table first, so the row count checked at the end covers just the given owners
        // and ids can be reused.
        if (!query.exec(QStringLiteral("DELETE FROM user_general")))
            return false;
        query.prepare(QStringLiteral("INSERT INTO user_general (id, firstname, lastname, pin, access, is_active,"
                                     " deleted_at) VALUES (?, ?, ?, ?, ?, ?, ?)"));
        for (const User &u : owners) {
            // Values are bound by position. Each exec() starts the count over, so the order here
            // must match the column list above for each owner.
            query.addBindValue(u.id);
            query.addBindValue(u.firstname);
            query.addBindValue(u.lastname);
            query.addBindValue(u.pin);
            query.addBindValue(u.access);
            query.addBindValue(u.is_active);
            // A live user is stored with NULL, not 0, in deleted_at.
            query.addBindValue(u.deleted_at == 0 ? QVariant() : QVariant(u.deleted_at));
            if (!query.exec())
                return false;
        }
        // The count must match for inactive and deleted owners too. This makes sure that they do
        // reach the model, so when their PIN is refused later the service did it, not the loading.
        return waitForFuture(m_env->userModel.update()) && m_env->userModel.rowCount() == owners.size();
    }

    // A callback as QML passes it; calls() lists what it was called with.
    QJSValue callback()
    {
        // Starts a new list for each callback. The function looks up "calls" by name when it runs,
        // so an older callback still alive would write to the new list as well.
        m_engine.globalObject().setProperty(QStringLiteral("calls"), m_engine.newArray());
        return m_engine.evaluate(QStringLiteral("(function (answer) { calls.push(answer); })"));
    }
    QVariantList calls() { return m_engine.globalObject().property(QStringLiteral("calls")).toVariant().toList(); }

    // Reads the state of a future without ever blocking: an unfinished one is reported as Waiting
    // before waitForFinished() is reached.
    static Outcome outcomeOf(const QFuture<void> &future)
    {
        if (!future.isFinished())
            return Outcome::Waiting;
        try {
            // waitForFinished() rethrows a stored exception, and is called on a copy because it is
            // not const; the copy shares the same state.
            QFuture<void>(future).waitForFinished();
        } catch (const TextException &e) {
            return e.message().isEmpty() && e.description().isEmpty() ? Outcome::Failed : Outcome::Other;
        } catch (...) {
            return Outcome::Other;
        }
        // Asked last, since Qt marks a future that holds an exception as cancelled too. Asked
        // earlier, it would report Failed as Cancelled.
        return future.isCanceled() ? Outcome::Cancelled : Outcome::Finished;
    }

private Q_SLOTS:
    void init()
    {
        m_db = std::make_unique<TempDatabase>();
        QVERIFY(CumulativeMigration().up(m_db->db()));
        g_lines.clear();
        // Set before the environment and service are built, so lines logged by their constructors
        // count as well. accessAndViewTexts() compares without clearing first and so also requires
        // them to log nothing.
        Logger::writeToDb = &captureLine;
        m_env = std::make_unique<AppEnv>();
        m_service = std::make_unique<UserAccessService>(m_env.get());
    }

    void cleanup()
    {
        // Goes first because the service points into the environment. A test may already have
        // destroyed it, and resetting an empty pointer does nothing.
        m_service.reset();
        m_env.reset();
        Logger::writeToDb = nullptr;
        m_db.reset();
    }

    void accessAndViewTexts_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<bool>("view");
        QTest::addColumn<QVariant>("key"); // a name or a number
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("line"); // the one log line, or none

        // In "aid" position 0 is 'a', 1 is 'i' and 2 is 'd'. accessTo() is true for both 'a' and
        // 'i', so true does not mean that no PIN is needed; can() tells the two apart.
        QTest::newRow("a") << "aid" << false << QVariant("open_shift") << true << "";
        QTest::newRow("i") << "aid" << false << QVariant("close_shift") << true << "";
        QTest::newRow("d") << "aid" << false << QVariant("open_personal_shift") << false << "";
        QTest::newRow("past the end") << "aid" << false << QVariant("remove_db") << false << "";
        // For an action only 'd' or a missing letter refuses, so an unlisted letter passes here.
        // The view rows below are stricter: there 'i' and 'x' are refused and 'a' is needed.
        QTest::newRow("other letter") << "xxx" << false << QVariant(0) << true << "";
        QTest::newRow("capital A") << "A" << false << QVariant("open_shift") << true << "";
        QTest::newRow("empty text") << "" << false << QVariant("open_shift") << false << "";
        QTest::newRow("by number") << letterAt(21, 'a') << false << QVariant(21) << true << "";
        QTest::newRow("view a") << letterAt(3, 'a') << true << QVariant("view_stats_shifts") << true << "";
        QTest::newRow("view i") << letterAt(3, 'i') << true << QVariant("view_stats_shifts") << false << "";
        QTest::newRow("view other letter") << letterAt(22, 'x') << true << QVariant(22) << false << "";
        // The three letters cover 0 to 2, so 3 is the first position past the end. It is refused
        // without a log line, as the number itself is a known view.
        QTest::newRow("view past the end") << "aid" << true << QVariant(3) << false << "";
        QTest::newRow("view, empty text") << "" << true << QVariant("view_transaction") << false << "";

        // Has 'a' at each position, so a refusal in the rows below can only come from the key
        // being of the wrong kind, not from a letter.
        const QString all(23, QLatin1Char('a'));
        QTest::newRow("view name as action") << all << false << QVariant("view_transaction") << false
                                             << "3 accessTo: [USERACCESS] op=check status=unknown action=\"view_transaction\"";
        // Actions and views share one row of positions but not their numbers: 14 is refused as an
        // action and 0 as a view. The log shows a number bare and a name in quotes.
        QTest::newRow("view number as action")
            << all << false << QVariant(14) << false << "3 accessTo: [USERACCESS] op=check status=unknown action=14";
        QTest::newRow("negative action")
            << all << false << QVariant(-1) << false << "3 accessTo: [USERACCESS] op=check status=unknown action=-1";
        QTest::newRow("action number as view")
            << all << true << QVariant(0) << false << "3 viewTo: [USERACCESS] op=viewCheck status=unknown view=0";
        QTest::newRow("action name as view") << all << true << QVariant("open_shift") << false
                                             << "3 viewTo: [USERACCESS] op=viewCheck status=unknown view=\"open_shift\"";
        // A quote inside the name is logged with a backslash before it, so the quoted value still
        // has a clear end.
        QTest::newRow("quote in a name") << all << false << QVariant("a\"b") << false
                                         << "3 accessTo: [USERACCESS] op=check status=unknown action=\"a\\\"b\"";
    }

    void accessAndViewTexts()
    {
        QFETCH(QString, access);
        QFETCH(bool, view);
        QFETCH(QVariant, key);
        QFETCH(bool, expected);
        QFETCH(QString, line);

        signIn(access);
        // Picks the overload: a key given as text goes to the name form, a number to the int form.
        const bool byName = key.typeId() == QMetaType::QString;
        const bool answer = view ? (byName ? m_service->viewTo(key.toString()) : m_service->viewTo(key.toInt()))
                                 : (byName ? m_service->accessTo(key.toString()) : m_service->accessTo(key.toInt()));
        QCOMPARE(answer, expected);
        // Compares the whole list, so an extra line fails the row just as a missing one does.
        QCOMPARE(capturedLines(), line.isEmpty() ? QStringList() : QStringList{line});
    }

    void canOutcomes_data()
    {
        QTest::addColumn<QString>("access");
        QTest::addColumn<QString>("action");
        QTest::addColumn<Outcome>("outcome");  // of the future form
        QTest::addColumn<QVariantList>("calls"); // of the callback form, before it returns
        QTest::addColumn<QString>("line");

        const QVariantList none;
        // The callback gets false when access is granted. Its argument is thus no "allowed" flag:
        // an unknown action yields true and a missing access text yields a message.
        QTest::newRow("a") << letterAt(1, 'a') << "close_shift" << Outcome::Finished << QVariantList{false} << "";
        QTest::newRow("i") << letterAt(1, 'i') << "close_shift" << Outcome::Waiting << none << "";
        // A refusal by letter fails the future but leaves the callback uncalled, and nothing is
        // logged.
        QTest::newRow("d") << letterAt(1, 'd', 'a') << "close_shift" << Outcome::Failed << none << "";
        // Differs from accessTo(), which lets an unlisted letter pass; can() grants at once on 'a'
        // only.
        QTest::newRow("other letter") << letterAt(1, 'x', 'a') << "close_shift" << Outcome::Failed << none << "";
        QTest::newRow("missing letter") << "aaa" << "remove_db" << Outcome::Failed << none << "";
        QTest::newRow("unknown action")
            << letterAt(1, 'a') << "view_transaction" << Outcome::Failed << QVariantList{true}
            << "3 can: [USERACCESS] op=check status=unknown action=\"view_transaction\"";
        // The logged key is "access" here, not "action", although its value is still the name of
        // the action.
        QTest::newRow("no access text")
            << "" << "close_shift" << Outcome::Failed << QVariantList{QStringLiteral("Доступ не определен")}
            << "3 can: [USERACCESS] op=check status=unknown access=\"close_shift\"";
    }

    void canOutcomes()
    {
        QFETCH(QString, access);
        QFETCH(QString, action);
        QFETCH(Outcome, outcome);
        QFETCH(QVariantList, calls);
        QFETCH(QString, line);
        const QStringList lines = line.isEmpty() ? QStringList() : QStringList{line};
        // requestAccess is expected once for each request that has to wait and not at all for one
        // settled at once. The trailing underscore avoids Qt's "signals" macro.
        const int signals_ = outcome == Outcome::Waiting ? 1 : 0;

        signIn(access);
        // Attached before can(), because the signal is counted right after that call returns, with
        // no event loop in between.
        QSignalSpy requests(m_service.get(), &UserAccessService::requestAccess);
        const QFuture<void> future = m_service->can(action);
        QCOMPARE(outcomeOf(future), outcome);
        QCOMPARE(requests.size(), signals_);
        QCOMPARE(capturedLines(), lines);

        // The callback form runs the same checks and logs the same lines again, so the list has to
        // start empty.
        g_lines.clear();
        m_service->can(action, callback());
        // The fetched column hides the method of the same name, hence "this".
        QCOMPARE(this->calls(), calls);
        QCOMPARE(requests.size(), 2 * signals_);
        QCOMPARE(capturedLines(), lines);
        // The callback form replaced a waiting future.
        if (outcome == Outcome::Waiting)
            QCOMPARE(outcomeOf(future), Outcome::Cancelled);
    }

    // Walks one waiting request through what leaves it alone and what ends it. In "iid" the first
    // two actions need a PIN and the third is refused.
    void aNewRequestReplacesTheWaitingOne()
    {
        signIn(QStringLiteral("iid"));
        QVERIFY(setPinOwners({userWith(2, "aaa", "7391")}));
        bool thenRan = false;
        bool cancelRan = false;
        // Handlers are attached to a copy, since then() is not const. The copy shares the state,
        // so "first" can still be inspected.
        const QFuture<void> first = m_service->can("open_shift");
        const QFuture<void> chained =
            QFuture<void>(first).then([&thenRan] { thenRan = true; }).onCanceled([&cancelRan] { cancelRan = true; });

        // Refused before the checks: the waiting request stays.
        QCOMPARE(outcomeOf(m_service->can("no_such_action")), Outcome::Failed);
        // Changing the signed-in user does not end the waiting request, and neither does a call
        // refused for lack of an access text.
        signIn(QString());
        QCOMPARE(outcomeOf(m_service->can("close_shift")), Outcome::Failed);
        QCOMPARE(outcomeOf(first), Outcome::Waiting);

        // Passing the checks replaces it, even when the new one is refused by its letter.
        signIn(QStringLiteral("iid"));
        QCOMPARE(outcomeOf(m_service->can("open_personal_shift")), Outcome::Failed);
        QCOMPARE(outcomeOf(first), Outcome::Cancelled);
        // No events are processed in between, so the cancellation must have reached the chained
        // handler before can() returned.
        QVERIFY(chained.isFinished());
        QVERIFY(!thenRan);
        QVERIFY(cancelRan);
        g_lines.clear();
        // A correct PIN without a waiting request returns false and logs nothing, not even a
        // refusal.
        QVERIFY(!m_service->pinCodeAccess("7391")); // nothing waits any more
        QVERIFY(g_lines.isEmpty());

        // Only the newest waiting request can be granted.
        const QFuture<void> second = m_service->can("open_shift");
        const QFuture<void> third = m_service->can("close_shift");
        QCOMPARE(outcomeOf(second), Outcome::Cancelled);
        // The owner's "aaa" has 'a' at position 1, so close_shift is granted, while open_shift
        // stays cancelled.
        QVERIFY(m_service->pinCodeAccess("7391"));
        QCOMPARE(outcomeOf(third), Outcome::Finished);
    }

    // The expected lines show how far the lookup got: a live owner of the PIN is logged first and
    // the verdict second; with no such owner there is only the refusal.
    void pinGrant_data()
    {
        QTest::addColumn<QString>("ownerAccess");
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<bool>("granted");
        QTest::addColumn<QStringList>("lines");

        // The request is "close_shift" (number 1); the owner's PIN is "7391".
        const QString owner = QStringLiteral("0 pinCodeAccess: [USERACCESS] op=impersonate user=\"Ivan\" \"Petrov2\"");
        const QString grant =
            QStringLiteral("0 pinCodeAccess: [USERACCESS] op=impersonate result=grant action=\"close_shift\"");
        const QString deny =
            QStringLiteral("2 pinCodeAccess: [USERACCESS] op=impersonate result=deny action=\"close_shift\"");

        QTest::newRow("a") << letterAt(1, 'a') << true << false << "7391" << true << QStringList{owner, grant};
        // An owner whose own letter is 'i' cannot grant the action to somebody else: only 'a' will
        // do. The other positions hold 'a' to show that they do not count.
        QTest::newRow("i") << letterAt(1, 'i', 'a') << true << false << "7391" << false << QStringList{owner, deny};
        QTest::newRow("d") << letterAt(1, 'd', 'a') << true << false << "7391" << false << QStringList{owner, deny};
        QTest::newRow("missing letter") << "a" << true << false << "7391" << false << QStringList{owner, deny};
        QTest::newRow("empty access") << "" << true << false << "7391" << false << QStringList{owner, deny};
        // A PIN held only by an inactive or deleted user is treated like an unknown one, so no
        // owner line appears.
        QTest::newRow("inactive owner") << letterAt(1, 'a') << false << false << "7391" << false << QStringList{deny};
        QTest::newRow("deleted owner") << letterAt(1, 'a') << true << true << "7391" << false << QStringList{deny};
        QTest::newRow("unknown PIN") << letterAt(1, 'a') << true << false << "7390" << false << QStringList{deny};
        // The entry is compared as typed, without trimming.
        QTest::newRow("PIN with a blank") << letterAt(1, 'a') << true << false << "7391 " << false << QStringList{deny};
        QTest::newRow("empty PIN") << letterAt(1, 'a') << true << false << "" << false << QStringList{deny};
    }

    void pinGrant()
    {
        QFETCH(QString, ownerAccess);
        QFETCH(bool, active);
        QFETCH(bool, deleted);
        QFETCH(QString, entered);
        QFETCH(bool, granted);
        QFETCH(QStringList, lines);

        User owner = userWith(2, ownerAccess, "7391");
        owner.is_active = active;
        owner.deleted_at = deleted ? 100 : 0;
        // A user with an empty PIN must not be found by an empty entry.
        User blank = userWith(3, letterAt(1, 'a'), "");
        // The blank user holds 'a' for close_shift, so if an empty entry did match, it would be
        // granted and the "empty PIN" row would fail.
        QVERIFY(setPinOwners({owner, blank}));
        signIn(letterAt(1, 'i'));

        // Future form.
        const QFuture<void> future = m_service->can("close_shift");
        g_lines.clear();
        QCOMPARE(m_service->pinCodeAccess(entered), granted);
        // A grant finishes the future before pinCodeAccess() returns; a refusal leaves it waiting,
        // so the user may try again.
        QCOMPARE(outcomeOf(future), granted ? Outcome::Finished : Outcome::Waiting);
        QCOMPARE(capturedLines(), lines);

        // Callback form, the same answer.
        m_service->can("close_shift", callback());
        // After a refusal the first request was still waiting, so this new one cancels it. After a
        // grant it had already finished and is not touched.
        QCOMPARE(outcomeOf(future), granted ? Outcome::Finished : Outcome::Cancelled);
        g_lines.clear();
        QCOMPARE(m_service->pinCodeAccess(entered), granted);
        QCOMPARE(calls(), granted ? QVariantList{false} : QVariantList{});
        QCOMPARE(capturedLines(), lines);

        // Single use: a granted request is gone; a refused one still waits for a good PIN.
        QCOMPARE(m_service->pinCodeAccess("7391"), !granted && ownerAccess == letterAt(1, 'a') && active && !deleted);

        // No PIN in any line.
        for (const LogLine &line : g_lines) {
            // An empty entry is exempt because each string contains the empty one. The lines
            // checked are those of the callback form and of the last attempt.
            QVERIFY2(!line.message.contains("7391") && (entered.isEmpty() || !line.message.contains(entered)),
                     qPrintable(line.message));
        }
    }

    void firstUserWithThePinDecides()
    {
        // In the model's order: the inactive holder is passed over, the first live one decides.
        User inactive = userWith(2, letterAt(1, 'a'), "7391");
        inactive.is_active = false;
        // User 4 could grant the action but is never asked: the search stops at user 3, whose 'i'
        // refuses it. The log names Petrov3 accordingly.
        QVERIFY(setPinOwners({inactive, userWith(3, letterAt(1, 'i'), "7391"), userWith(4, letterAt(1, 'a'), "7391")}));
        signIn(letterAt(1, 'i'));

        const QFuture<void> future = m_service->can("close_shift");
        g_lines.clear();
        QVERIFY(!m_service->pinCodeAccess("7391"));
        QCOMPARE(outcomeOf(future), Outcome::Waiting);
        QCOMPARE(capturedLines(),
                 QStringList({"0 pinCodeAccess: [USERACCESS] op=impersonate user=\"Ivan\" \"Petrov3\"",
                              "2 pinCodeAccess: [USERACCESS] op=impersonate result=deny action=\"close_shift\""}));
    }

    // The second entry of the same PIN finds no request, so the callback is not called twice and
    // no refusal is logged.
    void singleUseGrant()
    {
        signIn(letterAt(1, 'i'));
        QVERIFY(setPinOwners({userWith(2, letterAt(1, 'a'), "7391")}));

        m_service->can("close_shift", callback());
        QVERIFY(m_service->pinCodeAccess("7391"));
        g_lines.clear();
        QVERIFY(!m_service->pinCodeAccess("7391"));
        QCOMPARE(calls(), QVariantList{false});
        QVERIFY(g_lines.isEmpty());
    }

    // Rejecting cancels a future but leaves a callback uncalled, so a caller of the callback form
    // gets no word of it.
    void reject()
    {
        signIn(letterAt(1, 'i'));
        QVERIFY(setPinOwners({userWith(2, letterAt(1, 'a'), "7391")}));
        m_service->reject(); // nothing waits: nothing happens

        bool cancelRan = false;
        const QFuture<void> future = m_service->can("close_shift");
        const QFuture<void> chained = QFuture<void>(future).onCanceled([&cancelRan] { cancelRan = true; });
        m_service->reject();
        QCOMPARE(outcomeOf(future), Outcome::Cancelled);
        QVERIFY(cancelRan);
        QVERIFY(!m_service->pinCodeAccess("7391"));

        m_service->can("close_shift", callback());
        m_service->reject();
        QVERIFY(!m_service->pinCodeAccess("7391"));
        QCOMPARE(calls(), QVariantList{});
        // Nothing was cleared since init(), so this covers the whole test: waiting, rejecting and
        // a PIN that comes too late are all silent.
        QVERIFY(g_lines.isEmpty());
    }

    void destroyingTheServiceEndsAWaitingFuture()
    {
        signIn(letterAt(1, 'i'));
        bool cancelRan = false;
        const QFuture<void> future = m_service->can("close_shift");
        const QFuture<void> chained = QFuture<void>(future).onCanceled([&cancelRan] { cancelRan = true; });
        // The waiting future must be cancelled inside the destructor, as the check follows at
        // once. Otherwise code chained to it would wait forever.
        m_service.reset();
        QCOMPARE(outcomeOf(future), Outcome::Cancelled);
        QVERIFY(cancelRan);
    }
};

// A QCoreApplication is enough here. The moc file is included below because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TstUserAccessService)
#include "tst_useraccessservice.moc"
