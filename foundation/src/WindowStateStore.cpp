#include <foundation/WindowStateStore.h>

#include "StateFileIo.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

using namespace pawsel;

namespace {

constexpr qint64 IntMin = std::numeric_limits<int>::min();
constexpr qint64 IntMax = std::numeric_limits<int>::max();

const QString SizeInvalidText = QStringLiteral("窗口状态尺寸无效");

// Edges and sizes are computed in 64 bits: the toolkit's own width() and right() overflow for
// rectangles that span most of the 32-bit range.
struct Span
{
    qint64 left;
    qint64 top;
    qint64 right;
    qint64 bottom;

    explicit Span(const QRect &rect) : left(rect.left()), top(rect.top()), right(rect.right()), bottom(rect.bottom()) {}
    qint64 width() const { return right - left + 1; }
    qint64 height() const { return bottom - top + 1; }
};

QRect rectFromEdges(qint64 left, qint64 top, qint64 right, qint64 bottom)
{
    return QRect(QPoint(static_cast<int>(left), static_cast<int>(top)),
                 QPoint(static_cast<int>(right), static_cast<int>(bottom)));
}

} // namespace

WindowStateStore::WindowStateStore(const QString &dataRoot) : m_dataRoot(dataRoot)
{
    if (m_dataRoot.isEmpty())
        m_dataRoot = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString WindowStateStore::filePath() const
{
    return QDir(m_dataRoot).filePath(QStringLiteral("qt_client/window_state.json"));
}

bool WindowStateStore::canSavePanelGeometry(Qt::WindowStates states)
{
    return !(states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen));
}

Qt::WindowStates WindowStateStore::statesForShowingPanel(Qt::WindowStates states)
{
    return states & ~Qt::WindowStates(Qt::WindowMinimized);
}

QRect WindowStateStore::restoredPanelGeometry(const QRect &saved, const QSize &size, const QRect &available)
{
    if (!available.isValid() || size.width() < 0 || size.height() < 0)
        return QRect();
    const Span area(available);
    const qint64 width = std::min<qint64>(size.width(), area.width());
    const qint64 height = std::min<qint64>(size.height(), area.height());
    const qint64 left = std::max(std::min<qint64>(saved.left(), area.right - width + 1), area.left);
    const qint64 top = std::max(std::min<qint64>(saved.top(), area.bottom - height + 1), area.top);
    // left + width - 1 stays within the area (at most its right edge), so it fits an int; a
    // zero size gives right = left - 1, which fits as long as left is not the smallest int.
    const qint64 right = left + width - 1;
    const qint64 bottom = top + height - 1;
    if (right < IntMin || bottom < IntMin)
        return QRect();
    return rectFromEdges(left, top, right, bottom);
}

bool WindowStateStore::loadPanelGeometry(QRect *geometry)
{
    m_lastError.clear();
    if (!geometry) {
        m_lastError = QStringLiteral("窗口状态输出参数无效");
        return false;
    }
    const statefile::ReadResult file = statefile::readObject(filePath());
    switch (file.status) {
    case statefile::ReadStatus::Missing:
        return false;
    case statefile::ReadStatus::FileError:
        m_lastError = file.error;
        return false;
    case statefile::ReadStatus::Invalid:
        m_lastError = QStringLiteral("窗口状态文件格式无效");
        return false;
    case statefile::ReadStatus::Ok:
        break;
    }
    const QJsonObject panel = file.object.value(QStringLiteral("panel")).toObject();
    // toInt() yields the default for anything that is not a whole number within 32 bits.
    const qint64 x = panel.value(QStringLiteral("x")).toInt(0);
    const qint64 y = panel.value(QStringLiteral("y")).toInt(0);
    const qint64 width = panel.value(QStringLiteral("width")).toInt(0);
    const qint64 height = panel.value(QStringLiteral("height")).toInt(0);
    // A rectangle whose far edge lies beyond the 32-bit range cannot be represented.
    if (width < 1 || height < 1 || x + width - 1 > IntMax || y + height - 1 > IntMax) {
        m_lastError = SizeInvalidText;
        return false;
    }
    *geometry = rectFromEdges(x, y, x + width - 1, y + height - 1);
    return true;
}

bool WindowStateStore::savePanelGeometry(const QRect &geometry)
{
    m_lastError.clear();
    const Span span(geometry);
    // A width or height beyond the 32-bit range could never be read back.
    if (!geometry.isValid() || span.width() > IntMax || span.height() > IntMax) {
        m_lastError = SizeInvalidText;
        return false;
    }
    const QString path = filePath();
    if (!statefile::ensureParentFolder(path)) {
        m_lastError = QStringLiteral("无法创建窗口状态目录");
        return false;
    }
    const QJsonObject panel{
        {QStringLiteral("x"), geometry.left()},
        {QStringLiteral("y"), geometry.top()},
        {QStringLiteral("width"), span.width()},
        {QStringLiteral("height"), span.height()},
    };
    QString error;
    if (!statefile::writeAtomically(path, statefile::compactJson(QJsonObject{{QStringLiteral("panel"), panel}}),
                                    &error)) {
        m_lastError = error;
        return false;
    }
    return true;
}
