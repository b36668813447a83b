#pragma once

#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QPointer>
#include <QVariant>

// Keeps the value of one declared property of an object and reads it again only after the object
// signalled its change. Reading a property that a QML document declares goes through its
// meta-object each time, which costs more than a 33 ms timer should spend on a value that
// changes only while the pet walks. Without a change signal every read asks the object.
class WatchedProperty : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Watches the named property of the object; false (and nothing watched) when the object has
    // no such declared property.
    bool watch(QObject *object, const char *name);
    QVariant value() const;

private Q_SLOTS:
    void forget();

private:
    QPointer<QObject> m_object;
    QMetaProperty m_property;
    QMetaObject::Connection m_connection;
    mutable QVariant m_value;
    mutable bool m_fresh = false;
};
