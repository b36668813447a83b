#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// One file of a pet package.
struct PetResourceDownload
{
    QString remoteFileName;   // the backend reference, trimmed
    QString relativePath;     // pet segment / folder / file name, relative to the store folder
    qint64 minimumSize = 1;   // smallest acceptable size in bytes
    QStringList logicalKeys;  // names under which the package refers to this file
    int attempts = 0;         // failed download attempts (only the download queue changes it)

    friend bool operator==(const PetResourceDownload &, const PetResourceDownload &) = default;
};

// What one pet package holds for one user.
struct PetResourceManifest
{
    QString userId;
    QString petId;
    QString avatarStatus;     // trimmed, lower case
    QJsonObject petJson;      // the pet record stored under "data" of every package document
    QList<PetResourceDownload> downloads;

    bool isValid() const;
};
