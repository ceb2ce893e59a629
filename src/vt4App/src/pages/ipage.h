#pragma once

#include <QObject>

// Base of the native page controllers: told when its QML page becomes active and when it
// stops being active.
class IPage : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

public Q_SLOTS:
    virtual void enabled() = 0;
    virtual void disabled() = 0;
};
