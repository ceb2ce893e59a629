/*
 * Keeps the row uuids of each sent batch under its request id until an answer decides about them:
 * await() files a batch, and settle() checks an answer step by step and hands the uuids back when
 * it passes them all.
 */
#include "services/syncdb/websocket/masteranswers.h"

void MasterAnswers::await(const QString &requestId, const QList<QString> &uuids)
{
    const auto waiting = m_batches.find(requestId);
    // A resend keeps its place in m_order; queued a second time, the id's older entry could evict
    // the fresh rows.
    if (waiting != m_batches.end()) {
        *waiting = uuids;
        return;
    }
    m_batches.insert(requestId, uuids);
    m_order.enqueue(requestId);
    while (m_order.size() > m_maxBatches)
        m_batches.remove(m_order.dequeue());
}

QList<QString> MasterAnswers::settle(const Answer &answer, Verdict *verdict)
{
    Verdict dummy;
    Verdict &why = verdict ? *verdict : dummy;
    const auto found = m_batches.constFind(answer.requestId);
    if (found == m_batches.constEnd()) {
        why = Verdict::NotAwaited;
        return {};
    }
    // The batch stays in m_batches here, so a later good answer with the same id can still settle
    // it.
    if (!answer.ok) {
        why = Verdict::Failed;
        return {};
    }
    if (answer.selfMaster) {
        m_batches.remove(answer.requestId);
        why = Verdict::SelfMaster;
        return {};
    }
    if (!answer.fromMaster) {
        why = Verdict::NotTheMaster;
        return {};
    }
    if (!countsAsJournalled(answer.journalled)) {
        why = Verdict::NotJournalled;
        return {};
    }
    // Copied first, because the removal invalidates `found`.
    const QList<QString> uuids = *found;
    m_batches.remove(answer.requestId);
    why = Verdict::Settled;
    return uuids;
}

void MasterAnswers::clear()
{
    m_batches.clear();
    m_order.clear();
}

bool MasterAnswers::countsAsJournalled(const QJsonValue &journalled)
{
    // Anything but a plain true or nothing leaves the rows unsent: they are uploaded here.
    return journalled.isUndefined() || (journalled.isBool() && journalled.toBool());
}
