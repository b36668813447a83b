/*
 * Tracks the pet's mode and emits stateChanged only on a real change: Drag starts from any state
 * and ends in Idle, Idle starts Walk, Idle or Walk go to Interact, a finished Interact or Walk
 * returns to Idle, and reset forces Idle.
 */
#include <domain/PetStateMachine.h>

PetStateMachine::PetStateMachine(QObject *parent) : QObject(parent) {}

void PetStateMachine::transitionTo(State state)
{
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void PetStateMachine::beginDrag()
{
    if (m_state != State::Drag)
        transitionTo(State::Drag);
}

void PetStateMachine::endDrag()
{
    if (m_state == State::Drag)
        transitionTo(State::Idle);
}

void PetStateMachine::interact()
{
    if (m_state == State::Idle || m_state == State::Walk)
        transitionTo(State::Interact);
}

void PetStateMachine::startWalk()
{
    if (m_state == State::Idle)
        transitionTo(State::Walk);
}

void PetStateMachine::finishCurrentAnimation()
{
    if (m_state == State::Interact || m_state == State::Walk)
        transitionTo(State::Idle);
}

void PetStateMachine::reset()
{
    transitionTo(State::Idle);
}
