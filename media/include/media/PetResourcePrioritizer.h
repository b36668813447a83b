#pragma once

#include <QStringList>

class PetMediaController;

// What media resolution needs of the pet resource download queue: moving the downloads that
// serve some logical resource keys ("videos/<clip key>/<track>") to the front. The resource
// sync coordinator implements it.
class PetResourcePrioritizer
{
public:
    virtual ~PetResourcePrioritizer() = default;
    virtual void prioritize(const QStringList &logicalKeys) = 0;
};

// Hands the keys of the clip a controller last resolved to the queue: its missing keys, or all
// of its required keys when none is missing. Returns the keys handed over (empty: nothing done).
QStringList prioritizeClipResources(const PetMediaController &media, PetResourcePrioritizer &queue);
