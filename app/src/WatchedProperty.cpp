/*
 * Caches one Qt property read from one object and reads it again only after the property's notify
 * signal has called forget(). A property without a notify signal gets no connection, so value()
 * reads it on every call.
 */
#include "app/WatchedProperty.h"

bool WatchedProperty::watch(QObject *object, const char *name)
{
    // Every watch starts from an empty state, so a failed watch leaves nothing watched and value()
    // returns an invalid QVariant.
    disconnect(m_connection);
    m_connection = {};
    m_fresh = false;
    m_value = QVariant();
    m_object = object;
    m_property = QMetaProperty();
    if (!object)
        return false;
    const QMetaObject *type = object->metaObject();
    const int index = type->indexOfProperty(name);
    if (index < 0) {
        m_object = nullptr;
        return false;
    }
    m_property = type->property(index);
    if (m_property.hasNotifySignal()) {
        m_connection = connect(object, m_property.notifySignal(), this,
                               metaObject()->method(metaObject()->indexOfSlot("forget()")));
    }
    return true;
}

QVariant WatchedProperty::value() const
{
    if (!m_object)
        return QVariant();
    if (m_fresh)
        return m_value;
    m_value = m_property.read(m_object);
    // The cached value is treated as fresh only while a notify connection exists to clear it.
    m_fresh = bool(m_connection);
    return m_value;
}

void WatchedProperty::forget()
{
    m_fresh = false;
}
