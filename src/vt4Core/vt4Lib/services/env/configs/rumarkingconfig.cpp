/*
 * Reads a JSON object whose keys are instance names and whose values hold three service sections,
 * and builds one entry per name. While reading, it also gathers three summary flags that tell
 * whether some instance has the service switched on. Writing goes through the entries alone, under
 * section names of its own, and leaves the flags out.
 */
#include "rumarkingconfig.h"

#include "services/env/jsonread.h"

using namespace JsonRead;

RuMarkingConfig::RuMarkingConfig(const QJsonObject &json)
{
    for (auto it = json.constBegin(); it != json.constEnd(); ++it) {
        const QJsonObject member = toObject(it.value());
        const QJsonObject rr = toObject(member.value(QStringLiteral("rr")));
        const QJsonObject lm = toObject(member.value(QStringLiteral("lmchz")));
        const QJsonObject ts = toObject(member.value(QStringLiteral("tspiot")));

        // A fresh instance carries the defaults from the header, and each read below passes the
        // present member as its fallback. A section without "port" thus keeps 5995 for lmchz or
        // 51401 for tspiot.
        InstanceConfig instance;
        instance.is_active = toBool(rr, QStringLiteral("is_active"), instance.is_active);
        instance.x_api_key = toString(rr, QStringLiteral("x-api-key"), instance.x_api_key);
        instance.is_test = toBool(rr, QStringLiteral("is_test"), instance.is_test);
        instance.timeout = toInt(rr, QStringLiteral("timeout"), instance.timeout);

        LmChzConfig &l = instance.lmchz;
        l.is_active = toBool(lm, QStringLiteral("is_active"), l.is_active);
        l.url = toString(lm, QStringLiteral("url"), l.url);
        l.port = toInt(lm, QStringLiteral("port"), l.port);
        l.login = toString(lm, QStringLiteral("login"), l.login);
        l.password = toString(lm, QStringLiteral("password"), l.password);

        TsPiotConfig &t = instance.tspiot;
        t.is_active = toBool(ts, QStringLiteral("is_active"), t.is_active);
        t.url = toString(ts, QStringLiteral("url"), t.url);
        t.port = toInt(ts, QStringLiteral("port"), t.port);
        t.api_version = toInt(ts, QStringLiteral("api_version"), t.api_version);

        // The hash stores a copy, so this has to follow the reads: l and t refer to the local
        // instance, and later writes through them would not reach the stored entry.
        instances.insert(it.key(), instance);
        // One active instance is enough, in whatever order they come: false then true gives true,
        // and so does true then false. The flags are plain members and do not follow later changes
        // to instances.
        is_rr_active = is_rr_active || instance.is_active;
        is_lmchz_active = is_lmchz_active || l.is_active;
        is_tspiot_active = is_tspiot_active || t.is_active;
    }
}

QJsonObject RuMarkingConfig::toJSON() const
{
    QJsonObject result;
    // The hash has no fixed order, but QJsonObject keeps its keys sorted, so the result does not
    // depend on it.
    for (auto it = instances.cbegin(); it != instances.cend(); ++it) {
        const InstanceConfig &i = it.value();
        result.insert(it.key(), QJsonObject{
            {QStringLiteral("online"), QJsonObject{
                {QStringLiteral("is_active"), i.is_active},
                {QStringLiteral("x-api-key"), i.x_api_key},
                {QStringLiteral("timeout"), i.timeout},
                {QStringLiteral("is_test"), i.is_test},
            }},
            {QStringLiteral("offline"), QJsonObject{
                {QStringLiteral("is_active"), i.lmchz.is_active},
                {QStringLiteral("ip"), i.lmchz.url},
                {QStringLiteral("port"), i.lmchz.port},
                {QStringLiteral("login"), i.lmchz.login},
                {QStringLiteral("password"), i.lmchz.password},
            }},
            {QStringLiteral("ts_piot"), QJsonObject{
                {QStringLiteral("is_active"), i.tspiot.is_active},
                {QStringLiteral("url"), i.tspiot.url},
                {QStringLiteral("port"), i.tspiot.port},
                {QStringLiteral("api_version"), i.tspiot.api_version},
            }},
        });
    }
    return result;
}
