#pragma once

#include "appservices.h"
#include "flows/iflow.h"
#include "shared/staticregistry.h"

#include <QJsonObject>
#include <QString>

#include <functional>

class AppEnv;

// The flow registry: key (exact, case-sensitive) to creator. Filled before main by the
// registration objects of VT_REGISTER_FLOW, read-only afterwards.
using FlowCreator = std::function<IFlow *(AppEnv *, const AppServices &, QJsonObject)>;
using FlowRegistry = StaticRegistry<IFlow, FlowCreator>;

class FlowFactory
{
public:
    FlowFactory() = default;

    // A new flow the caller owns (deleted through IFlow's virtual destructor); never null.
    // A key without a creator, or a creator that gives none, logs the warning
    // "[FLOW][FACTORY] status=error reason=unknown-flow-type name=" + quoted key and gives
    // UnknownFlow.
    static IFlow *create(const QString &name, AppEnv *env, const AppServices &services, QJsonObject args);

    // Keys only this terminal's own screens may run: they log the terminal or its staff in or
    // out, or wipe its databases. Requests from other terminals ("runFlow") must refuse them.
    // Exact match, like the registry.
    static bool isLocalOnly(const QString &name);
};

// Registers FlowClass under `key` (a string literal) before main runs. Use it once, at
// namespace scope, in the flow's own source file; the class needs the constructor
// (AppEnv*, AppServices, QJsonObject). Keys are written here, not derived from class names.
#define VT_REGISTER_FLOW(key, FlowClass)                                                                \
    namespace {                                                                                         \
    struct _Reg_##FlowClass                                                                             \
    {                                                                                                   \
        _Reg_##FlowClass()                                                                              \
        {                                                                                               \
            FlowRegistry::instance().insert(                                                            \
                QStringLiteral(key), [](AppEnv *env, const AppServices &services, QJsonObject args) -> IFlow * { \
                    return new FlowClass(env, services, std::move(args));                              \
                });                                                                                     \
        }                                                                                               \
    };                                                                                                  \
    const _Reg_##FlowClass reg##FlowClass;                                                              \
    }
