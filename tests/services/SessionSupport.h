#pragma once

#include <QJsonObject>

#include <foundation/SessionModel.h>

// Signs the session in (or out, with an empty user) the way the account layer does.
inline void signIn(SessionModel &session, const QString &userId, const QString &accessToken)
{
    const QString previousUser = session.userId();
    const bool previousSignedIn = session.signedIn();
    if (userId.isEmpty())
        session.clear();
    else
        session.restore(QJsonObject{{"user_id", userId}, {"access_token", accessToken}, {"refresh_token", "r"}});
    session.publishChange(previousUser, previousSignedIn);
}
