#pragma once

#include <QByteArray>
#include <QString>

// Who sends a diagnostic bundle: an account (user id, region, bearer authorization), the
// installation's visitor (all empty but the region "cn"), or a refusal (error set). A notice is
// what the user is told about the account while it sends (refreshed tokens that could not be
// stored, for one).
struct FeedbackIdentity
{
    QString userId;
    QByteArray country = QByteArrayLiteral("cn");
    QByteArray authorization;
    QString error;
    QString notice;
};
