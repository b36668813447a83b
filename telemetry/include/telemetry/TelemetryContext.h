#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QtGlobal>

#include <functional>

#include <telemetry/TelemetryRequestAttributes.h>

class QNetworkRequest;

// The one shared record of who is using the program: the signed-in user's id, the account's
// masked phone and the names of the account's pets. Telemetry events and observed requests take
// their identity from it. It also holds the network sink through which observed network events
// reach the telemetry exporter.
//
// Identity and sink have separate locks and no operation holds both. The sink runs with the sink
// lock held: it must not call setNetworkSink or publishNetwork (it may call forEvent or snapshot).
// Nothing here logs.
class TelemetryContext
{
public:
    using NetworkSink = std::function<void(const QString &name, const QJsonObject &fields,
                                           const QJsonObject &requestContext, QtMsgType level)>;

    // An empty or invalid user id means signed out. The phone is kept only in masked form.
    void setAccount(const QString &userId, const QString &phone);
    // Replaces the pet table when userId is the signed-in user.
    void setPets(const QString &userId, const QHash<QString, QString> &names);

    // {"user_id", "phone"?, "pet_id"?, "pet_name"?}, or {} when nobody is signed in.
    QJsonObject snapshot(const QString &petId) const;
    // The identity for an event with these fields; {} when the event concerns another account or
    // a pet that is not the user's.
    QJsonObject forEvent(const QJsonObject &fields) const;
    // The identity for a request to this URL (with the pet of a "/digital-pet/api/v1/pets/<id>" path).
    QJsonObject forRequest(const QUrl &url) const;
    // Stores forRequest(request URL) under TelemetryContextAttribute.
    void tagRequest(QNetworkRequest &request) const;

    // Installs, or with an empty function removes, the network sink.
    void setNetworkSink(NetworkSink sink);
    // Hands one network event to the sink; true when a sink took it.
    bool publishNetwork(const QString &name, const QJsonObject &fields, const QJsonObject &requestContext,
                        QtMsgType level) const;

    static constexpr qsizetype MaxPetNameLength = 128;

private:
    QJsonObject snapshotLocked(const QString &petId) const;

    mutable QMutex m_identityMutex;
    QString m_userId;
    QString m_phone;
    QHash<QString, QString> m_petNames;

    mutable QMutex m_sinkMutex;
    NetworkSink m_networkSink;
};
