#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>

// Logs when a feedback surface (dialog, popup, toast) is shown, changed and hidden, and the
// actions taken on it, as structured info lines in "quillorin.interaction". Each presentation
// is one operation with its own id. The controller registers it for QML as "UiFeedbackTrace".
class UiFeedbackTrace : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString operationId READ operationId NOTIFY operationIdChanged)

public:
    explicit UiFeedbackTrace(QObject *parent = nullptr);
    ~UiFeedbackTrace() override;

    QString operationId() const { return m_operationId; }

    // Reports whether the surface is shown and with which detail text.
    Q_INVOKABLE void update(bool active, const QString &surface, const QString &detail = QString(),
                            const QString &parentOperation = QString());
    // Reports a user action on the surface shown now.
    Q_INVOKABLE void action(const QString &name);

signals:
    void operationIdChanged();

private:
    bool hide();

    QString m_operationId;
    QString m_surface;
    QString m_detail;
    QElapsedTimer m_shown;
};
