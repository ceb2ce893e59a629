#pragma once

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QQueue>
#include <QString>

// The batches of this terminal's journal rows sent to the point's master and waiting for its
// answer, and the rule by which an answer marks their rows sent.
//
// A row counts as sent only once a terminal that journals it for the cloud has taken it: an
// answer of "ok" from the terminal this one elected master, on that terminal's own link (a
// master passes on the answers of others), that does not say it journalled nothing. A terminal
// elected master here may not be the master in its own view (it is linked with one of better
// rank that this terminal cannot reach): its answer says so ("master": false) and the rows stay
// unsent, for this terminal's own upload or a later link with the master. Older terminals do
// not say; their answer counts. Bounded: past maxBatches the oldest waiting batch is forgotten,
// its rows left unsent. Main thread.
class MasterAnswers
{
public:
    explicit MasterAnswers(int maxBatches) : m_maxBatches(maxBatches) {}

    // An answer to a "sync" request of this terminal.
    struct Answer
    {
        QString requestId;
        bool ok = false;
        // This terminal is the master itself: its rows go to the cloud from here.
        bool selfMaster = false;
        // The answer is the elected master's own, on its own link.
        bool fromMaster = false;
        // The answer's "master" value, undefined when it has none.
        QJsonValue journalled;
    };

    enum class Verdict {
        Settled,       // the rows are sent
        NotAwaited,    // no such batch waits (answered already, forgotten, or never sent here)
        Failed,        // the answer is not "ok": the batch waits on
        SelfMaster,    // this terminal is the master: the batch waits no more, its rows unmarked
        NotTheMaster,  // not the elected master's own answer: the batch waits on
        NotJournalled, // the master says it journalled nothing: the batch waits on
    };

    // The batch `requestId` waits for its answer; a batch sent again replaces its rows (the
    // bounds may have cut its oldest off).
    void await(const QString &requestId, const QList<QString> &uuids);
    // The rows `answer` marks sent (empty unless the verdict is Settled).
    QList<QString> settle(const Answer &answer, Verdict *verdict = nullptr);
    void clear();
    int size() const { return int(m_batches.size()); }

    // Whether a "master" value lets an answer count: left out (an older terminal) or true.
    static bool countsAsJournalled(const QJsonValue &journalled);

private:
    int m_maxBatches;
    QHash<QString, QList<QString>> m_batches;
    QQueue<QString> m_order;
};
