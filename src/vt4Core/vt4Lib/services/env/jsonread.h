#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// Lenient readers of stored configuration JSON: an absent key or a value of another JSON
// type gives the default; nothing is validated or reported.
namespace JsonRead {

int toInt(const QJsonObject &obj, const QString &key, int fallback);
bool toBool(const QJsonObject &obj, const QString &key, bool fallback);
QString toString(const QJsonObject &obj, const QString &key, const QString &fallback = QString());
QJsonArray toArray(const QJsonObject &obj, const QString &key);
QJsonObject toObject(const QJsonValue &value);

} // namespace JsonRead
