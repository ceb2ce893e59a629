#pragma once

#include <QJsonObject>
#include <QString>

// A configuration record: one row of the `config` table, stored under name() as JSON.
// Records live by value and are never destroyed through this base.
class IConfig
{
public:
    virtual QString name() const = 0;
    virtual QJsonObject toJSON() const = 0;

    // Records compare by their JSON images only.
    bool operator==(const IConfig &other) const { return toJSON() == other.toJSON(); }

protected:
    IConfig() = default;
    IConfig(const IConfig &) = default;
    IConfig &operator=(const IConfig &) = default;
    ~IConfig() = default;
};
