/*
 * Translates input events to and from JSON independently of the window's size: coordinates travel
 * on a fixed range and are scaled to the window when read and back to the range when written.
 * sourceEvent() tells the kind of an incoming object and hasValidPosition() checks its
 * coordinates; the deserialize methods do not repeat the range check, so call it before them. They
 * return events allocated with new, which the caller owns, and those that take a window need it
 * non-null.
 */
#include "eventfactory.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QQuickWindow>
#include <QWheelEvent>

#include <cmath>

namespace {

// toInteger() gives 0 for a missing key, a non-number or a fraction; toInt() below does the same,
// and also for numbers outside int.
qint64 integer(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)).toInteger();
}

int int32(const QJsonObject &json, const char *key)
{
    return json.value(QLatin1String(key)).toInt();
}

// Only defined buttons and modifiers reach Qt's enumerations.
Qt::MouseButton buttonOf(const QJsonObject &json)
{
    return Qt::MouseButton(integer(json, "button") & Qt::AllButtons);
}

Qt::MouseButtons buttonsOf(const QJsonObject &json)
{
    return Qt::MouseButtons::fromInt(int(integer(json, "buttons") & Qt::AllButtons));
}

Qt::KeyboardModifiers modifiersOf(const QJsonObject &json)
{
    return Qt::KeyboardModifiers::fromInt(int32(json, "modifiers") & Qt::KeyboardModifierMask);
}

QPointF localPosition(const QJsonObject &json, const QQuickWindow *window)
{
    // Scales by the ratio to MaxCoordinate: in a window 800 wide, half of MaxCoordinate gives 400.
    // The result keeps its fraction, and a missing coordinate reads as 0.
    const double x = json.value(QLatin1String("x")).toDouble();
    const double y = json.value(QLatin1String("y")).toDouble();
    return QPointF(window->width() * x / EventFactory::MaxCoordinate, window->height() * y / EventFactory::MaxCoordinate);
}

QPointF globalPosition(const QPointF &local, const QQuickWindow *window)
{
    // Cut to whole pixels before mapping: a local 10.7 is mapped as 10, while the local position
    // of the event keeps the 10.7.
    return QPointF(window->mapToGlobal(QPoint(int(local.x()), int(local.y()))));
}

QKeyEvent *keyEvent(QEvent::Type type, const QJsonObject &json)
{
    return new QKeyEvent(type, int32(json, "key"), modifiersOf(json), json.value(QLatin1String("text")).toString(),
                         false, 1);
}

} // namespace

EventFactory::EventSource EventFactory::sourceEvent(const QJsonObject &json) const
{
    const qint32 type = qint32(quint32(quint64(integer(json, "type"))));
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
        return Mouse;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
        return Keyboard;
    case QEvent::Wheel:
        return Wheel;
    default:
        // Types above 1000 pass through as their own number, so callers must expect values beyond
        // the kinds returned above; 1000 itself is Unknown.
        return type > 1000 ? EventSource(type) : Unknown;
    }
}

bool EventFactory::hasValidPosition(const QJsonObject &json) const
{
    for (const char *key : {"x", "y"}) {
        const QJsonValue value = json.value(QLatin1String(key));
        // A missing or non-numeric coordinate is accepted, as the readers take it for 0.
        if (!value.isDouble())
            continue;
        const double number = value.toDouble();
        // NaN fails neither range comparison, so it needs the isfinite() test; 0 and MaxCoordinate
        // themselves are allowed.
        if (!std::isfinite(number) || number < 0 || number > MaxCoordinate)
            return false;
    }
    return true;
}

QMouseEvent *EventFactory::deserializeMouseEvent(const QJsonObject &json, QQuickWindow *window) const
{
    // An object whose type is not a mouse type becomes a move, not a press or release.
    const auto type = QEvent::Type(sourceEvent(json) == Mouse ? int32(json, "type") : QEvent::MouseMove);
    const QPointF local = localPosition(json, window);
    return new QMouseEvent(type, local, globalPosition(local, window), buttonOf(json), buttonsOf(json),
                           modifiersOf(json), QPointingDevice::primaryPointingDevice());
}

QPair<QMouseEvent *, QMouseEvent *> EventFactory::deserializeMouseClick(const QJsonObject &json,
                                                                       QQuickWindow *window) const
{
    const QPointF local = localPosition(json, window);
    const QPointF global = globalPosition(local, window);
    const auto make = [&](QEvent::Type type) {
        return new QMouseEvent(type, local, global, buttonOf(json), buttonsOf(json), modifiersOf(json),
                               QPointingDevice::primaryPointingDevice());
    };
    // Press and release share position, buttons and modifiers. They are separate allocations, to
    // be delivered in this order and both freed by the caller.
    QMouseEvent *press = make(QEvent::MouseButtonPress);
    return {press, make(QEvent::MouseButtonRelease)};
}

QKeyEvent *EventFactory::deserializeKeyboardEvent(const QJsonObject &json) const
{
    // Anything but KeyRelease counts as a press.
    return keyEvent(int32(json, "type") == QEvent::KeyRelease ? QEvent::KeyRelease : QEvent::KeyPress, json);
}

QPair<QKeyEvent *, QKeyEvent *> EventFactory::deserializeKeyboardClick(const QJsonObject &json) const
{
    QKeyEvent *press = keyEvent(QEvent::KeyPress, json);
    return {press, keyEvent(QEvent::KeyRelease, json)};
}

QWheelEvent *EventFactory::deserializeWheelEvent(const QJsonObject &json, QQuickWindow *window) const
{
    // 64 bits keep the products below from overflowing, as x and y are not range-checked here.
    // With a width of 800, 32768 gives 32768 * 800 / 65535 = 400, the fraction dropped.
    const qint64 x = int32(json, "x");
    const qint64 y = int32(json, "y");
    const QPoint local(int(x * window->width() / 65535), int(y * window->height() / 65535));
    // Only numbers within Qt's scroll phases are cast to the enum; any other becomes
    // NoScrollPhase.
    const int phase = int32(json, "phase");
    return new QWheelEvent(QPointF(local), QPointF(window->mapToGlobal(local)),
                           QPoint(int32(json, "delta_x"), int32(json, "delta_y")),
                           QPoint(int32(json, "angle_x"), int32(json, "angle_y")), Qt::NoButton, Qt::NoModifier,
                           phase >= Qt::NoScrollPhase && phase <= Qt::ScrollMomentum ? Qt::ScrollPhase(phase)
                                                                                     : Qt::NoScrollPhase,
                           json.value(QLatin1String("inverted")).toBool(), Qt::MouseEventNotSynthesized,
                           QPointingDevice::primaryPointingDevice());
}

QJsonObject EventFactory::serialize(QEvent *event, QSize size) const
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
        // The size divides the coordinates below, so an empty one gives an empty object, the same
        // answer as for an unsupported event.
        if (size.width() <= 0 || size.height() <= 0)
            return QJsonObject();
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The first point's position is used if there is one. In a window 800 wide, x 400 is
        // written as 400 * 65535 / 800 = 32767, the fraction dropped.
        const QPointF position = mouse->points().isEmpty() ? mouse->position() : mouse->points().first().position();
        return QJsonObject{
            {QStringLiteral("type"), int(event->type())},
            {QStringLiteral("button"), qint64(mouse->button())},
            {QStringLiteral("buttons"), qint64(mouse->buttons().toInt())},
            {QStringLiteral("x"), qint64(qRound(position.x())) * 65535 / size.width()},
            {QStringLiteral("y"), qint64(qRound(position.y())) * 65535 / size.height()},
            {QStringLiteral("modifiers"), int(mouse->modifiers().toInt())},
        };
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<QKeyEvent *>(event);
        return QJsonObject{
            {QStringLiteral("type"), int(event->type())},
            {QStringLiteral("key"), key->key()},
            {QStringLiteral("modifiers"), int(key->modifiers().toInt())},
            {QStringLiteral("text"), key->text()},
        };
    }
    // Wheel events land here too: they can be read from JSON but are not written.
    default:
        return QJsonObject();
    }
}

#include "moc_eventfactory.cpp"
