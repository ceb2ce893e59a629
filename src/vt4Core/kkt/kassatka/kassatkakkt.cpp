/*
 * Runs tasks on a Kassatka register and turns its answers into task results and device status.
 * taskExecute has the builder make a named command, passes it to the driver and, once the answer
 * is in, reports through finish(). Driver callbacks may run on another thread or after the device
 * is deleted, so they hold only the shared link and hand their work to the device's own thread
 * through post(). Three fixed status tasks are tied to handlers, which read their part of the
 * status and pass it to applyStatus.
 */
#include "kassatkakkt.h"

#include "kkt/basefactory.h"
#include "kkt/deviceregistry.h"
#include "kkt/kassatka/kassatkaanswereparser.h"
#include "kkt/kassatka/kassatkasettings.h"
#include "kkt/kktexception.h"

#include "kktPrintingShared/appexception.h"
#include "kktPrintingShared/futurechain.h"

#include <QDebug>
#include <QNetworkReply>
#include <QUuid>

namespace Kassatka {

namespace {

// A failure after the request went out: the register may have registered the document. Either
// the request went out whole and no complete answer came, or something in front of the
// register answered that it failed itself.
bool mayHaveReachedRegister(const KassatkaKkt_driver::KassatkaAnswer &answer)
{
    // The bounds are Qt's own error numbers, 401 to 499, which stand for HTTP answers of the 5xx
    // group; they are not HTTP codes.
    return answer.outcomeUnknown
           || (answer.errorCode >= QNetworkReply::InternalServerError
               && answer.errorCode <= QNetworkReply::UnknownServerError);
}

} // namespace

KktDevice::KktDevice(const QJsonObject &description, QObject *parent)
    : Kkt::IDevice(description, Kassatka, parent)
{
    // The three status tasks are created once and kept, because the pointer identifies the task:
    // the handlers are registered for these objects, and onAnswer recognises the exchange status
    // by comparing pointers. A fresh task with the same name would match neither.
    m_longStatusTask.reset(new Kkt::CustomTask(QStringLiteral("LongDeviceStatus"), QJsonObject()));
    m_exchangeStatusTask.reset(new Kkt::CustomTask(QStringLiteral("GetFDOExchangeStatus"), QJsonObject()));
    // The answer to this request is a list of numbered fields, which onTableData sorts into the
    // status.
    m_tableDataTask.reset(new Kkt::CustomTask(QStringLiteral("GetTableData"),
                                              QJsonObject{{QStringLiteral("Table"), 100}, {QStringLiteral("Row"), 1}}));

    // Texts for the register's own codes. onAnswer uses them when the driver supplies no text, and
    // onExchangeStatus uses them for FN and OFD trouble; a code without an entry gives an empty
    // text.
    m_deviceErrors = {
        {1, tr("Неизвестная команда ФН")},
        {2, tr("Состояние ФН не соответствует присланной команде")},
        {3, tr("Ошибка ФН")},
        {4, tr("Ошибка контрольной суммы команды ФН")},
        {5, tr("Закончен срок эксплуатации ФН")},
        {6, tr("Архив ФН переполнен")},
        {7, tr("Дата и время не соответствуют логике работы ФН")},
        {8, tr("Запрошенные данные отсутствуют в архиве ФН")},
        {9, tr("Некорректные параметры команды ФН")},
        {16, tr("Размер передаваемых данных превысил допустимый")},
        {17, tr("Нет транспортного соединения с ОФД")},
        {18, tr("Исчерпан ресурс криптографического сопроцессора ФН. Требуется закрыть фискальный режим")},
        {20, tr("Ресурс для хранения документов для ОФД исчерпан")},
        {21, tr("Исчерпан ресурс ожидания хранения данных в ФН")},
        {22, tr("Продолжительность смены более 24 часов")},
        {23, tr("Неверная разница во времени между двумя операциями (более 5 минут)")},
        {32, tr("Сообщение от ОФД не может быть принято")},
        {40, tr("Ничего важного не изменилось, перерегистрация не нужна")},
        {41, tr("ИНН и регистрационный номер не должны меняться")},
        {42, tr("Ошибка при формировании тегов для печатной формы")},
        {45, tr("Нефатальная ошибка при взаимодействии с ФН")},
        {51, tr("Параметр команды содержит неверные данные")},
        {52, tr("Отсутствуют данные для команды")},
        {55, tr("Команда не реализована")},
        {57, tr("Внутренняя ошибка устройства")},
        {60, tr("Смена открыта")},
        {61, tr("Смена не открыта")},
        {69, tr("Сумма всех оплат меньше итога чека")},
        {70, tr("Не хватает наличности в кассе")},
        {73, tr("Неверный тип документа для данной команды")},
        {74, tr("Чек открыт")},
        {77, tr("Сумма безналичных оплат больше итога чека")},
        {79, tr("Неверный пароль для данной команды")},
        {80, tr("Данные печатаются")},
        {85, tr("Чек закрыт")},
        {90, tr("Скидка больше итога по строке")},
        {94, tr("Неверная команда")},
        {95, tr("Сторно больше итога чека")},
        {109, tr("Не хватает оборота по налогу")},
        {114, tr("Команда не допустима в этом подрежиме")},
        {115, tr("Команда не допустима в этом состоянии устройства")},
        {124, tr("Ошибочная дата")},
        {125, tr("Неверно сформированная дата")},
        {142, tr("Нулевой итог чека")},
        {143, tr("Итог чека больше 1 099 511 627 775 копеек")},
        {192, tr("Ожидание подтверждения даты")},
        {196, tr("Номер смены в ФН не соответствует номеру смены в устройстве")},
        {200, tr("Тайм-аут принтера")},
        {207, tr("Неправильная дата/время")},
        {208, tr("Документ не содержит товарных позиций")},
        {238, tr("Номер группы от сервера FCE не соответствует группе устройства")},
        {239, tr("Истёк срок аренды устройства")},
        {240, tr("Ошибка при выполнении комплексной команды")},
        {241, tr("Неизвестная команда в пакете")},
        {242, tr("Пустой запрос")},
        {243, tr("Отсутствует идентификатор запроса RequestId")},
        {244, tr("Ошибка при конвертации в JSON")},
        {245, tr("Отсутствует идентификатор пакетного запроса RequestId")},
        {246, tr("Ошибка при конвертации из JSON")},
        {247, tr("Несуществующая смена")},
        {248, tr("Изменены регистрационные параметры")},
        {249, tr("Ошибка транспортного уровня при получении данных из архива ФН")},
        {250, tr("Основная плата устройства не отвечает")},
        {252, tr("Неверная контрольная сумма файла")},
        {253, tr("Прочие ошибки принтера")},
        {254, tr("Принтер в оффлайне")},
        {255, tr("Фатальная ошибка устройства")},
    };
    m_fnWarnings = {
        {1, tr("Срочная замена КС (до окончания срока действия 3 дня)")},
        {2, tr("Исчерпание ресурса КС (до окончания срока действия 30 дней)")},
        {4, tr("Переполнение памяти ФН (Архив ФН заполнен на 90 %)")},
        {8, tr("Превышено время ожидания ответа ОФД")},
        {128, tr("Критическая ошибка ФН")},
    };
    // The index in this list is the bit number in the register's taxation mask, so the order must
    // not change. The fourth entry only holds the place of bit 3, keeping "esnAgriculture" at bit
    // 4 and "patent" at bit 5.
    m_taxations = {QStringLiteral("osn"),     QStringLiteral("usnIncome"),      QStringLiteral("usnIncomeOutcome"),
                   QString(),                 QStringLiteral("esnAgriculture"), QStringLiteral("patent")};

    // A key that is absent from the description, or is not a text, gives an empty string.
    const auto text = [&description](const char *key) { return description.value(QLatin1String(key)).toString(); };
    // Until this is set, post() drops whatever it is given, so it has to come before the first
    // request.
    m_link->device = this;
    m_driver.setConnectionParams(text("address"), text("certificate"), text("private_key"), text("user_id"),
                                 text("name_device"));

    registerStatusHandler(m_longStatusTask, [this](const QJsonDocument &answer) { onLongDeviceStatus(answer); });
    registerStatusHandler(m_exchangeStatusTask, [this](const QJsonDocument &answer) { onExchangeStatus(answer); });
    registerStatusHandler(m_tableDataTask, [this](const QJsonDocument &answer) { onTableData(answer); });
}

KktDevice::~KktDevice()
{
    // Takes the same lock as post(), so a callback that is just queueing work finishes first and
    // later ones find no device. The link itself lives on for as long as a callback holds it.
    QMutexLocker lock(&m_link->lock);
    m_link->device = nullptr;
}

void KktDevice::post(const std::shared_ptr<Link> &link, std::function<void(KktDevice *)> work)
{
    // The lock is held over both the check and the queueing; otherwise the device could be deleted
    // between the two. The work itself runs later, from the event loop of the device's thread and
    // without this lock.
    QMutexLocker lock(&link->lock);
    if (KktDevice *device = link->device) {
        // An event posted to an object that is deleted before it runs is dropped with it.
        QMetaObject::invokeMethod(
            device, [device, work = std::move(work)] { work(device); }, Qt::QueuedConnection);
    }
}

QSharedPointer<Kkt::ITask> KktDevice::statusCommand() const
{
    return m_longStatusTask;
}

QList<QSharedPointer<Kkt::ITask>> KktDevice::statusInfoCommands() const
{
    return {m_longStatusTask, m_exchangeStatusTask, m_tableDataTask};
}

bool KktDevice::fnCodeError(int code) const
{
    // These codes and those of ofdCodeError let an exchange status count as answered, and they
    // decide whether onExchangeStatus reports the text as an FN or an OFD error. The two lists
    // have no code in common.
    switch (code) {
    case 2: case 3: case 4: case 5: case 6: case 7: case 21: case 45: case 196:
        return true;
    default:
        return false;
    }
}

bool KktDevice::ofdCodeError(int code) const
{
    return code == 17 || code == 20 || code == 32;
}

QFuture<bool> KktDevice::kktConnect()
{
    // Without an address nothing is sent: the error is signalled and the caller gets a future that
    // is already finished with false.
    if (m_driver.baseAddress().isEmpty()) {
        const QString text = tr("ККТ не готов, возможно не заданы настройки");
        Q_EMIT error(text);
        qCritical().noquote() << Q_FUNC_INFO << text;
        return QtFuture::makeReadyFuture(false);
    }
    // QPromise can only be moved, while the work given to post() is a std::function and must be
    // copyable, hence the shared pointer.
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    QFuture<bool> result = promise->future();
    gated(m_driver.checkConnection()).then(QtFuture::Launch::Sync, [link = m_link, promise](bool connected) {
        // The connection state is set on the device's thread and before the result is published,
        // so whoever waits for the future finds the state already updated.
        post(link, [connected, promise](KktDevice *device) {
            device->setConnected(connected);
            promise->addResult(connected);
            promise->finish();
        });
        // A device gone meanwhile: the promise ends unanswered, as a cancelled check.
    });
    return result;
}

QFuture<bool> KktDevice::kktDisconnect()
{
    // Sends nothing to the register and leaves the connection state as it is.
    return QtFuture::makeReadyFuture(true);
}

void KktDevice::taskExecute(const QSharedPointer<Kkt::ITask> &task)
{
    // Answered on the spot with an empty object and code 0: no request goes out and no journal
    // signals are sent.
    if (task->type == Kkt::ITask::AcceptMarkCodes) {
        Q_EMIT _taskExecuted(task, QJsonDocument(QJsonObject()), 0, QString());
        return;
    }
    // Ties the journal's start signal to its end signal; finish() has to receive the same value.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const TaskBuilder::Request request = m_builder.fromITask(task, receiptLineLengthPix());
    // An empty command name means the builder has no request for this task. It is reported before
    // the start signal, so the journal gets no start without an end.
    if (request.first.isEmpty()) {
        Q_EMIT _taskExecuted(task, QJsonDocument(), Kkt::KktException::KktUnsupported,
                             QObject::tr("Операция не поддерживается"));
        return;
    }
    // Signalled before the request is handed to the driver, so the journal has the request even if
    // no answer follows.
    if (task->journaled)
        Q_EMIT taskStartExecute(id, task->getNameTask(), QJsonDocument(request.second));
    // Passwords are masked before the text is cut to its first 1024 bytes, so the cut cannot split
    // a password out of the masking's reach.
    qDebug().noquote() << QStringLiteral("[KKT][KASSATKA] op=task command=%1 json=%2")
                              .arg(request.first,
                                   QString::fromUtf8(Kkt::BaseFactory::maskPasswords(QJsonDocument(request.second))
                                                         .toJson(QJsonDocument::Compact)
                                                         .left(1024)));

    // The answer is read on the device's thread, and never after the device is gone.
    const std::shared_ptr<Link> link = m_link;
    // The three continuations cover an answer, an exception and a cancellation, and while the
    // device exists each of them leads to finish(), which closes the journal entry. They run
    // synchronously on whichever thread completes the future, so they capture the link, the task
    // and the id by value and not the device.
    gated(m_driver.execTask(request.first, request.second))
        .then(QtFuture::Launch::Sync,
              [link, task, id](const KassatkaKkt_driver::KassatkaAnswer &answer) {
                  post(link, [task, id, answer](KktDevice *device) { device->onAnswer(task, id, answer); });
              })
        .onFailed([link, task, id] {
            post(link, [task, id](KktDevice *device) {
                device->finish(task, id, QJsonDocument(), Kkt::KktException::KktTaskFailed, tr("Нет ответа от ККТ"));
            });
        })
        .onCanceled([link, task, id] {
            post(link, [task, id](KktDevice *device) {
                device->finish(task, id, QJsonDocument(), Kkt::KktException::KktTaskFailed, tr("Нет ответа от ККТ"));
            });
        });
}

// Settles the final code and text before finish() reports them. Code 0 is accepted only with a
// complete answer; a positive code that came with an answer is the register's own; a positive code
// without one is a transport failure. In the remaining cases the driver's code and text pass
// through unchanged.
void KktDevice::onAnswer(const QSharedPointer<Kkt::ITask> &task, const QString &id,
                         const KassatkaKkt_driver::KassatkaAnswer &answer)
{
    const QJsonDocument document = QJsonDocument::fromJson(answer.answer.toUtf8());
    int code = answer.errorCode;
    QString text = answer.error;
    if (code == 0) {
        const QJsonObject root = document.object();
        // A Response object is required of every successful answer, and a sale must also carry
        // FiscalDocNumber beside it. A sale answered without that number is reported as failed
        // even though the code was 0.
        const bool complete = document.isObject() && root.value(QLatin1String("Response")).isObject()
                              && (task->type != Kkt::ITask::Sell || root.contains(QLatin1String("FiscalDocNumber")));
        if (!complete) {
            code = Kkt::KktException::KktTaskFailed;
            text = tr("Неполный ответ ККТ");
        }
    } else if (code > 0 && !answer.answer.isEmpty()) {
        // The register's own code: FN and OFD trouble is part of the exchange status.
        if (task == m_exchangeStatusTask && (fnCodeError(code) || ofdCodeError(code))) {
            // The task counts as done, and onExchangeStatus reads the code again from
            // Response.Error in the document. Code 17, for example, becomes an OFD error in the
            // status instead of a failed task.
            code = 0;
            text.clear();
        } else if (text.isEmpty()) {
            // A text from the driver takes precedence; the table only fills in for an empty one.
            text = m_deviceErrors.value(code);
        }
    } else if (code > 0 && task->isFiscalDocument() && mayHaveReachedRegister(answer)) {
        // For a fiscal document the transport code gives way to the general "no answer" failure,
        // since the document may already be registered. With an empty answer,
        // QNetworkReply::ServiceUnavailableError ends here, while a failure that
        // mayHaveReachedRegister rules out keeps its own code and text.
        code = Kkt::KktException::KktTaskFailed;
        text = tr("Нет ответа от ККТ");
    }
    finish(task, id, document, code, text);
}

void KktDevice::finish(const QSharedPointer<Kkt::ITask> &task, const QString &id, const QJsonDocument &answer,
                       int errorCode, const QString &error)
{
    // The journal entry is closed before the result is announced, so a slot reacting to
    // _taskExecuted on the same thread comes after the end signal.
    if (task->journaled)
        Q_EMIT taskEndExecute(id, answer, errorCode, error);
    Q_EMIT _taskExecuted(task, answer, errorCode, error);
}

QFuture<QJsonObject> KktDevice::ofdDiagnostics()
{
    // Uses the same task object as the regular status polling, so onAnswer lets FN and OFD codes
    // through and they can be read from the document here.
    return gated(addTask(m_exchangeStatusTask, false)).then([](const PromiseAnswer &answer) {
        const QJsonObject response = answer.answer.object().value(QLatin1String("Response")).toObject();
        QJsonObject result;
        // The error members appear only for a code other than 0, and the count of unsent documents
        // only when the answer has a Status. An answer with neither gives an empty object.
        if (KassatkaKkt_driver::errorOf(response.value(QLatin1String("Error"))) != 0) {
            result.insert(QStringLiteral("ErrorCode"), response.value(QLatin1String("Error")));
            result.insert(QStringLiteral("ErrorMessages"), response.value(QLatin1String("ErrorMessages")).toArray());
        }
        if (response.contains(QLatin1String("Status")))
            result.insert(QStringLiteral("notSentCount"),
                          response.value(QLatin1String("Status")).toObject().value(QLatin1String("SendQueueLen")));
        return result;
    });
}

void KktDevice::onLongDeviceStatus(const QJsonDocument &answer)
{
    const QJsonObject status =
        answer.object().value(QLatin1String("Response")).toObject().value(QLatin1String("Status")).toObject();
    Kkt::DeviceStatus s;
    // Modes 0, 4 and 255 mean a closed shift, 3 an expired one and any other an open one. A
    // missing mode reads as 0 and therefore as closed.
    const int mode = status.value(QLatin1String("Mode")).toInt();
    s.shiftStateName = (mode == 0 || mode == 4 || mode == 255) ? QStringLiteral("closed")
                       : mode == 3                             ? QStringLiteral("expired")
                                                               : QStringLiteral("opened");
    const QJsonObject date = status.value(QLatin1String("CurrentDate")).toObject();
    const QJsonObject time = status.value(QLatin1String("CurrentTime")).toObject();
    // The year comes without its century, so 24 becomes 2024, and the reading is taken as local
    // time. Missing parts give month 0 and day 0, which makes the date invalid.
    s.deviceDateTime = QDateTime(QDate(date.value(QLatin1String("Year")).toInt() + 2000,
                                       date.value(QLatin1String("Month")).toInt(),
                                       date.value(QLatin1String("Day")).toInt()),
                                 QTime(time.value(QLatin1String("Hour")).toInt(),
                                       time.value(QLatin1String("Minute")).toInt(),
                                       time.value(QLatin1String("Second")).toInt()));
    QString version;
    // Text parts are joined without a separator, so "1" and "2" give "12"; parts that are not
    // texts are skipped.
    for (const QJsonValue &part : status.value(QLatin1String("Version")).toArray()) {
        if (part.isString())
            version += part.toString();
    }
    s.configurationVersion = version;
    // The three versions and the line length of 80 are fixed here and do not depend on the answer.
    s.ffdVersion = QStringLiteral("1.2");
    s.fnFfdVersion = QStringLiteral("1.2");
    s.firmwareVersion = QStringLiteral("1.2");
    s.receiptLineLength = 80;
    // The serial number arrives as an array of character codes: 57, 48, 49 gives "901". Without an
    // array fnNumber is not set here; onTableData can also supply it, from field 16.
    if (status.value(QLatin1String("FNSerialNumber")).isArray()) {
        QString number;
        for (const QJsonValue &character : status.value(QLatin1String("FNSerialNumber")).toArray())
            number += QChar(char16_t(character.toInt()));
        s.fnNumber = number;
    }
    const int fnStatus = status.value(QLatin1String("FNStatus")).toInt();
    // A status of 0 has no entry, so the text is empty and all five flags below are false.
    s.fnLivePhase = m_fnWarnings.value(fnStatus);
    s.fnNeedReplacement = fnStatus == 1;
    s.fnResourceExhausted = fnStatus == 2;
    s.fnMemoryOverflow = fnStatus == 4;
    s.fnOfdTimeout = fnStatus == 8;
    s.fnCriticalError = fnStatus == 128;
    applyStatus(s);
}

void KktDevice::onExchangeStatus(const QJsonDocument &answer)
{
    const QJsonObject response = answer.object().value(QLatin1String("Response")).toObject();
    const QJsonObject status = response.value(QLatin1String("Status")).toObject();
    Kkt::DeviceStatus s;
    s.notSentFirstDocNumber = status.value(QLatin1String("DocumentNumber")).toInteger();
    s.notSentCount = status.value(QLatin1String("SendQueueLen")).toInteger();
    // An answer without Status, or with an empty one, is taken as having no channel; otherwise the
    // text is set to empty.
    s.networkError = status.isEmpty() ? tr("Отсутствует канал связи") : QString();
    const int code = KassatkaKkt_driver::errorOf(response.value(QLatin1String("Error")));
    // Code 0 sets both error texts to empty. An FN code fills only fnError and an OFD code only
    // ofdError; for any other code neither field is touched here.
    if (code == 0) {
        s.fnError = QString();
        s.ofdError = QString();
    } else if (fnCodeError(code)) {
        s.fnError = m_deviceErrors.value(code);
    } else if (ofdCodeError(code)) {
        s.ofdError = m_deviceErrors.value(code);
    }
    applyStatus(s);
}

void KktDevice::onTableData(const QJsonDocument &answer)
{
    const QJsonArray values =
        answer.object().value(QLatin1String("Response")).toObject().value(QLatin1String("Values")).toArray();
    Kkt::DeviceStatus s;
    // Entries are recognised by their Field number and not by their place, so order and gaps do
    // not matter; if a number occurs twice, the later entry wins. A Value that is not a text reads
    // as empty in the text fields.
    for (const QJsonValue &element : values) {
        const QJsonObject entry = element.toObject();
        const QJsonValue value = entry.value(QLatin1String("Value"));
        const QString text = value.toString();
        switch (entry.value(QLatin1String("Field")).toInt()) {
        case 1: s.organizationInn = text; break;
        case 2: s.serialNumber = text; break;
        case 3: s.registrationNumber = text; break;
        case 4: {
            // Each set bit adds the name at the same index of m_taxations. A mask of 34 is 2 + 32,
            // bits 1 and 5, and gives "usnIncome" and "patent"; bit 3 adds nothing.
            const int bits = value.toInt();
            QJsonArray types;
            for (int bit = 0; bit < m_taxations.size(); ++bit) {
                if ((bits & (1 << bit)) && !m_taxations.at(bit).isEmpty())
                    types.append(m_taxations.at(bit));
            }
            s.taxationTypes = types;
            break;
        }
        case 6: s.organizationName = text; break;
        case 7: s.organizationAddress = text; break;
        case 13: s.ofdName = text; break;
        case 16: s.fnNumber = text; break;
        default: break;
        }
    }
    applyStatus(s);
}

void registerDriver()
{
    // Only describes how to make the objects: the device, the settings page and the answer parser
    // are created anew each time the registry's user calls the matching function. The functions
    // capture nothing, so they stay valid after this one returns.
    Kkt::DriverEntry entry;
    entry.create = [](const QJsonObject &settings) -> Kkt::IDevice * { return new KktDevice(settings); };
    entry.deviceType = Kkt::IDevice::Kassatka;
    entry.settingsPage = []() -> Kkt::IMakerSettings * { return new KassatkaSettings(nullptr); };
    entry.answerParser = [] { return std::make_shared<KassatkaAnswereParser>(); };
    Kkt::DeviceRegistry::instance()->registerDriver(Kkt::DeviceRegistry::KASSATKA, std::move(entry));
}

} // namespace Kassatka

#include "moc_kassatkakkt.cpp"
