#pragma once

#include "appservices.h"
#include "flows/commands/iflowcommand.h"
#include "shared/staticregistry.h"

#include <QJsonObject>
#include <QString>

#include <functional>

class AppEnv;

// The command registry: command name (exact) to creator, filled before main by
// VT_REGISTER_FLOW_COMMAND. A creator receives the environment, the services, the arguments,
// the flow name and the entity uuid.
using FlowCommandCreator = std::function<IFlowCommand *(AppEnv *, const AppServices &, const QJsonObject &,
                                                        const QString &, const QString &)>;
using FlowCommandRegistry = StaticRegistry<IFlowCommand, FlowCommandCreator>;

class FlowCommandsFactory
{
public:
    FlowCommandsFactory() = default;

    // A new command the caller owns; never null. A name without a creator, or a creator that
    // gives none, logs a level-2 "unknown command type" line (arguments masked) and gives
    // UnknownFlowCommand.
    static IFlowCommand *create(const QString &name, AppEnv *env, const AppServices &services, const QJsonObject &args,
                                const QString &flowName, const QString &entityUuid);
};

// Registers CommandClass under `key` before main runs; the class needs the constructor of
// IFlowCommand. Use it at namespace scope in the command's own source file, kept under flows/
// so the object is always linked.
#define VT_REGISTER_FLOW_COMMAND(key, CommandClass)                                                             \
    namespace {                                                                                                 \
    struct _Reg_##CommandClass                                                                                  \
    {                                                                                                           \
        _Reg_##CommandClass()                                                                                   \
        {                                                                                                       \
            FlowCommandRegistry::instance().insert(                                                             \
                QStringLiteral(key),                                                                            \
                [](AppEnv *env, const AppServices &services, const QJsonObject &args, const QString &flowName,  \
                   const QString &entityUuid) -> IFlowCommand * {                                               \
                    return new CommandClass(env, services, args, flowName, entityUuid);                         \
                });                                                                                             \
        }                                                                                                       \
    };                                                                                                          \
    const _Reg_##CommandClass reg##CommandClass;                                                                \
    }
