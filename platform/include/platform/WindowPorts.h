#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>

#include <optional>

#include <domain/DesktopWorld.h>

namespace pawsel::ports {

// The revision-stamped list of the program's own live windows as desktop surfaces.
struct WindowTopologySnapshot
{
    quint64 revision = 0;
    QList<pawsel::domain::DesktopSurface> surfaces;
};

enum class WindowControlResult : int {
    Applied = 0,
    WindowUnavailable = 3,
    InvalidGeometry = 4,
};

class WindowTopologyPort
{
public:
    virtual ~WindowTopologyPort() = default;
    virtual WindowTopologySnapshot snapshot() const = 0;
};

class WindowControlPort
{
public:
    virtual ~WindowControlPort() = default;
    virtual WindowControlResult activate(const pawsel::domain::SurfaceId &id) = 0;
    virtual WindowControlResult setGeometry(const pawsel::domain::SurfaceId &id, const QRectF &geometry) = 0;
    virtual WindowControlResult requestClose(const pawsel::domain::SurfaceId &id) = 0;
};

// Logical desktop coordinates of a window's client area; empty when no live window has the id.
class CoordinateMapperPort
{
public:
    virtual ~CoordinateMapperPort() = default;
    virtual std::optional<QPointF> toGlobal(const pawsel::domain::SurfaceId &id, const QPointF &point) const = 0;
    virtual std::optional<QPointF> fromGlobal(const pawsel::domain::SurfaceId &id, const QPointF &point) const = 0;
    virtual std::optional<QRectF> toGlobal(const pawsel::domain::SurfaceId &id, const QRectF &rect) const = 0;
};

} // namespace pawsel::ports
