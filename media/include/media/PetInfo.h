#pragma once

#include <QJsonObject>

// The part of the backend's pet record that media resolution reads: the clip declarations
// ("videos": clip key to track object) and the key frames ("keyframes": key-frame name to file).
// Deliberately minimal; the full record belongs to the backend client.
struct PetInfo
{
    QJsonObject videos;
    QJsonObject keyframes;

    // Reads "videos" and "keyframes"; each is empty when missing or not an object.
    static PetInfo fromJson(const QJsonObject &json)
    {
        PetInfo pet;
        pet.videos = json.value(QLatin1String("videos")).toObject();
        pet.keyframes = json.value(QLatin1String("keyframes")).toObject();
        return pet;
    }
};
