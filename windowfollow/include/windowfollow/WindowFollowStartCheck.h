#pragma once

#include <windowfollow/WindowObservation.h>
#include <windowfollow/WindowPlacement.h>

#include <QString>

// Why a perch must not start now (a reason id), or empty when it may. Only known reasons are
// passed on; everything else becomes "target_unavailable".
class WindowFollowStartCheck
{
public:
    static QString rejection(bool transitionReady, const WindowObservation::Sample &sample,
                             const WindowPlacement::Result &result);
};
