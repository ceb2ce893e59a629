#pragma once

#include "appservices.h"

#include <QFuture>
#include <QJSValue>
#include <QJsonObject>
#include <QList>
#include <QString>

class AppEnv;

// One named step of a flow carried out for one entity, run forward (up) or backward (down).
// A subclass gives the name and the work of each direction; this base journals the outcome of
// forward runs in `flow_commands_hash`: one row per command name, flow name and entity uuid,
// with the arguments and the outcome of the last forward run, so that a later run of the same
// flow for the same entity can find the steps that did not finish (FlowHashReader).
//
// A result list here counts by size alone: [] is a success, any other list a failure whose
// elements 0 and 1 are the error message and description ([false] is a failure too).
//
// Every statement binds its values and runs through the calling thread's connection (on the
// pool, waited for, when called on the main thread). The journal operations catch and log
// every AppException (a level-2 "[FLOW_CMD] op=... status=error" line) and return normally.
// A command object must outlive the futures its up() and down() return.
class IFlowCommand
{
public:
    IFlowCommand(AppEnv *env, const AppServices &services, const QJsonObject &args, const QString &flowName,
                 const QString &entityUuid);
    virtual ~IFlowCommand();

    IFlowCommand(const IFlowCommand &) = delete;
    IFlowCommand &operator=(const IFlowCommand &) = delete;

    // The command's name: the journal's `command_name`.
    virtual QString getName() const = 0;
    // The forward and backward work.
    virtual QFuture<QList<QJSValue>> templateRun() = 0;
    virtual QFuture<QList<QJSValue>> templateDown() = 0;

    // Runs the forward work and records its outcome in the command's row (when it exists):
    // [] marks it finished, any other list failed with its texts. The list is passed on
    // unchanged. An AppException answers [false, message, description] and leaves the row.
    QFuture<QList<QJSValue>> up();
    // Runs the backward work; journals nothing. An AppException answers [false, what()].
    QFuture<QList<QJSValue>> down();

    // Creates the command's row (pending: not finished, no error texts) unless one with the
    // same identity exists; an existing row keeps its outcome. One statement, so concurrent
    // callers still leave one row.
    void initializeRecord();
    // Writes an outcome into the command's row: element 0 and 1 as the error texts (NULL when
    // missing or empty), `finished` as the flag. No row: nothing changes.
    void writeStatusRecord(const QList<QJSValue> &result, bool finished);
    // Deletes the command's rows for its entity under every flow name.
    void deleteCommandRecord();

    QString flowName() const { return m_flowName; }
    QString entityUuid() const { return m_entityUuid; }
    QJsonObject arguments() const { return m_args; }

protected:
    // Borrowed; kept for subclasses, the base reads nothing of them.
    AppEnv *env;
    UserAccessService *userAccessService;
    BusinessAccessService *businessAccessService;
    Kkt::Service *kktService;
    Printing::PrintService *printService;
    AcquiringService *acquiringService;

private:
    QJsonObject m_args;
    QString m_entityUuid;
    QString m_flowName;
};
