#pragma once

#include <QJSValue>
#include <QList>
#include <QMetaType>
#include <QString>

// The result list of a flow, the value of the future its run() returns.
//
// Element 0 decides the outcome: the flow failed exactly when the list has an element 0 that
// converts to true (QJSValue::toBool). [] and [false] are success. A failure is
// [message, description] (a one-element [message] is allowed: its description is empty).
// A QML callback receives the elements as separate arguments.
//
// FlowResult is that list as callers in code receive it, with its two texts.
class FlowResult : public QList<QJSValue>
{
public:
    FlowResult() = default;
    FlowResult(const QList<QJSValue> &list) : QList<QJSValue>(list) {}
    FlowResult(QList<QJSValue> &&list) : QList<QJSValue>(std::move(list)) {}

    static bool isFailure(const QList<QJSValue> &list);
    bool isFailure() const { return isFailure(*this); }

    // Element 0 as text, or the empty text for an empty list.
    QString errorMessage() const;
    // Element 1 as text, or the empty text when the list has fewer than two elements.
    QString errorDescription() const;

    // The failure lists: [message, description] and [message].
    static QList<QJSValue> failure(const QString &message, const QString &description);
    static QList<QJSValue> failure(const QString &message);
};

Q_DECLARE_METATYPE(FlowResult)
