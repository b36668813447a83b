#pragma once

// What is happening with the pet window at the level the window cares about: nothing special,
// an interaction (click reaction or toy play), a drag, or a walk. Requests that the current
// state does not accept are ignored.

#include <QObject>

class PetStateMachine : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)

public:
    enum class State { Idle = 0, Interact = 1, Drag = 2, Walk = 3 };
    Q_ENUM(State)

    explicit PetStateMachine(QObject *parent = nullptr);

    Q_INVOKABLE void beginDrag();
    Q_INVOKABLE void endDrag();
    Q_INVOKABLE void interact();
    Q_INVOKABLE void startWalk();
    Q_INVOKABLE void finishCurrentAnimation();
    Q_INVOKABLE void reset();

    State state() const { return m_state; }
    void transitionTo(State state);

signals:
    void stateChanged();

private:
    State m_state = State::Idle;
};
