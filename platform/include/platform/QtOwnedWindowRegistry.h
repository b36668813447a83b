/*
 * Keeps the program's own top-level windows keyed by surface id and serves them through the
 * topology, control and coordinate-mapping ports with one shared table. Each entry pairs a guarded
 * window pointer with its surface kind and the signal connections made for it. Changes bump one
 * revision counter, which snapshots carry and topologyChanged announces, so a caller can compare
 * revisions to know whether its view is current.
 */
#pragma once

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QWindow>

#include <platform/WindowPorts.h>

namespace pawsel::platform {

// The program's own top-level windows under surface ids ("owned:panel", "owned:pet:<actor>", ...):
// their geometry, visibility and destruction advance a topology revision, and the three window
// ports reach them by id. Other applications' windows are never looked at. GUI thread only.
class QtOwnedWindowRegistry : public QObject,
                              public pawsel::ports::WindowTopologyPort,
                              public pawsel::ports::WindowControlPort,
                              public pawsel::ports::CoordinateMapperPort
{
    Q_OBJECT

public:
    struct Entry
    {
        // A QPointer reads null once its QWindow is destroyed, so a lookup never returns a
        // dangling window even before the entry is removed.
        QPointer<QWindow> window;
        pawsel::domain::SurfaceKind kind = pawsel::domain::SurfaceKind::Unknown;
        QList<QMetaObject::Connection> connections;
    };

    explicit QtOwnedWindowRegistry(QObject *parent = nullptr);
    ~QtOwnedWindowRegistry() override;

    bool registerWindow(const pawsel::domain::SurfaceId &id, QWindow *window, pawsel::domain::SurfaceKind kind);
    bool unregisterWindow(const pawsel::domain::SurfaceId &id);
    QWindow *windowFor(const pawsel::domain::SurfaceId &id) const;

    pawsel::ports::WindowTopologySnapshot snapshot() const override;
    pawsel::ports::WindowControlResult activate(const pawsel::domain::SurfaceId &id) override;
    pawsel::ports::WindowControlResult setGeometry(const pawsel::domain::SurfaceId &id, const QRectF &geometry) override;
    pawsel::ports::WindowControlResult requestClose(const pawsel::domain::SurfaceId &id) override;
    std::optional<QPointF> toGlobal(const pawsel::domain::SurfaceId &id, const QPointF &point) const override;
    std::optional<QPointF> fromGlobal(const pawsel::domain::SurfaceId &id, const QPointF &point) const override;
    std::optional<QRectF> toGlobal(const pawsel::domain::SurfaceId &id, const QRectF &rect) const override;

signals:
    void topologyChanged(quint64 revision);

private:
    void advanceRevision();
    void removeDestroyedWindow(const pawsel::domain::SurfaceId &id);

    // A QHash holds at most one entry per surface id.
    QHash<pawsel::domain::SurfaceId, Entry> m_entries;
    // Starts at 0 and only rises; snapshots taken with no change in between share the same value.
    quint64 m_revision = 0;
};

} // namespace pawsel::platform
