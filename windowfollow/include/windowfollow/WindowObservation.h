#pragma once

#include <windowfollow/WindowPlacement.h>

#include <QObject>
#include <QString>

#include <functional>

// Everything the perch engine knows about the window it perches on: `sample` re-captures it and
// says whether the perch may go on, must wait or is over; `subscribe` calls back as soon as the
// desktop reports a change (the argument is true when the target has ended).
class WindowObservation
{
public:
    enum class State : qint32 { Ready = 0, Pending = 1, Ended = 2 };

    struct Sample
    {
        State state = State::Ended;
        WindowPlacement::Target target;
        QString reason;
        QString captureTool;
    };

    virtual ~WindowObservation() = default;
    virtual void setMinimumTargetWidth(double width) { Q_UNUSED(width); }
    virtual Sample sample() = 0;
    virtual void subscribe(QObject *context, std::function<void(bool)> callback) = 0;
    virtual void stop() = 0;
};
