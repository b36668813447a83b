/*
 * Records a drawn region for each window and applies it as the window's shape through the
 * DesktopShapeLayer, but only while that layer is not compositing. setShape stores the region and
 * applies it at once if shaping is on. onCompositingChanged reapplies every entry when compositing
 * stops and clears the applied shapes when it starts, then emits shapingChanged. Entries whose
 * window has been destroyed are dropped on both paths.
 */
#include <platform/WindowShaping.h>

namespace pawsel::platform {

DesktopWindowShaper::DesktopWindowShaper(DesktopShapeLayer *layer, QObject *parent)
    : QObject(parent)
    , m_layer(layer)
{
    if (layer)
        connect(layer, &DesktopShapeLayer::compositingChanged, this, &DesktopWindowShaper::onCompositingChanged);
}

bool DesktopWindowShaper::shaping() const
{
    // Without a layer, shaping is never on.
    return m_layer && !m_layer->compositing();
}

void DesktopWindowShaper::setShape(QWindow *window, const QRegion &drawn)
{
    if (!window)
        return;
    m_entries.removeIf([](const Entry &entry) { return entry.window.isNull(); });
    Entry *entry = nullptr;
    for (Entry &candidate : m_entries) {
        if (candidate.window == window)
            entry = &candidate;
    }
    if (!entry) {
        m_entries.append(Entry{window, {}, std::nullopt, 0});
        entry = &m_entries.last();
    }
    entry->drawn = drawn;
    if (shaping())
        apply(*entry);
}

void DesktopWindowShaper::apply(Entry &entry)
{
    QWindow *window = entry.window;
    if (!window || !window->handle())
        return;
    // A window created anew has lost its cut.
    const WId id = window->winId();
    // The call is skipped only when the same region was applied to the same native id, so a
    // recreated window gets its cut again.
    if (entry.applied && *entry.applied == entry.drawn && entry.appliedTo == id)
        return;
    // The region is recorded only on success, so a failed call is retried on the next apply.
    if (m_layer->setShape(window, entry.drawn)) {
        entry.applied = entry.drawn;
        entry.appliedTo = id;
    }
}

void DesktopWindowShaper::onCompositingChanged()
{
    m_entries.removeIf([](const Entry &entry) { return entry.window.isNull(); });
    for (Entry &entry : m_entries) {
        if (shaping()) {
            apply(entry);
        } else if (entry.applied) {
            if (entry.window->handle())
                m_layer->setShape(entry.window, std::nullopt);
            entry.applied.reset();
        }
    }
    emit shapingChanged();
}

} // namespace pawsel::platform
