#pragma once

#include <QTimer>

// When a transport's batch of journal rows goes: once the interval has passed since the first
// row it holds, however many rows follow; rows that come meanwhile go with it or in the next
// batch. A timer that every new row starts again would hold the rows back for as long as the
// handhelds keep sending.
class BatchWindow : public QTimer
{
public:
    explicit BatchWindow(QObject *parent = nullptr)
        : QTimer(parent)
    {
        setSingleShot(true);
    }

    // A row came: the window opens, unless it is open already.
    void hold()
    {
        if (!isActive())
            start();
    }
};
