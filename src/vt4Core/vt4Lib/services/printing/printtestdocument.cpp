/*
 * Builds the test page by appending primitives in print order, all of it within init(), so the
 * page shows the environment as it stood at that call. The constructor reads only the currency,
 * for the base class; init() reads it again for the printed line.
 */
#include "services/printing/printtestdocument.h"

#include "appenv.h"
#include "services/env/configs/pointconfig.h"
#include "services/env/configs/terminalconfig.h"

#include <QPromise>

namespace Printing {

PrintTestDocument::PrintTestDocument(const AppEnv *env)
    : AbstractPrintableDocument(DocType::Test, env->currency.get())
    , m_env(env)
{
}

PrintTestDocument::~PrintTestDocument() = default;

QFuture<void> PrintTestDocument::init()
{
    const auto left = [this](const QString &text) { primitives << new Text(text, Qt::AlignLeft); };

    const PointConfig point = m_env->pointConfig.get();
    const TermianlConfig terminal = m_env->terminalConfig.get();

    primitives << new Text(tr("ТЕСТОВЫЙ ЧЕК"), Qt::AlignCenter);
    primitives << new Primitive(PrimitiveType::Line);
    left(tr("Текущее время: %1").arg(formatDate(QVariant(QStringLiteral("now")), QStringLiteral("dd.MM.yyyy hh:mm"))));
    left(tr("Версия: %1").arg(m_env->version.get()));
    left(tr("Код версии: %1").arg(m_env->versionCode.get()));
    left(tr("Канал распространения: %1").arg(m_env->channel.get()));
    left(tr("Домен: %1").arg(m_env->domain.get()));
    left(tr("Точка: %1").arg(point.pointName));
    left(point.address);
    left(tr("Часовой пояс: %1").arg(point.timezone));
    left(tr("Терминал: %1").arg(terminal.terminalName));
    left(tr("Валюта: %1").arg(m_env->currency.get()));
    primitives << new Primitive(PrimitiveType::Line);

    // Nothing here is asynchronous, but the caller expects a future: start() and then finish()
    // make it a completed one, while a QPromise destroyed unfinished would leave a cancelled
    // future.
    QPromise<void> done;
    done.start();
    done.finish();
    return done.future();
}

} // namespace Printing
