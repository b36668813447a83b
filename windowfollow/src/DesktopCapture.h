/*
 * Declares the capture helpers that read windows through a NativeDesktop and return
 * WindowPlacement targets or surface metadata for the policies in WindowSurfacePolicies.
 * ScreenshotSnapshot collects, for one call, the overlay surfaces, the matching QQ surfaces, the
 * display rectangles and a set of window ids, and has a flag saying whether collection finished.
 * The helpers all take the desktop by reference and a window id, so one desktop port serves every
 * read. MaximumWalk is the fixed bound of 4096 declared beside them.
 */
#pragma once

#include <windowfollow/NativeDesktop.h>
#include <windowfollow/ScreenshotOverlayPolicy.h>
#include <windowfollow/WindowPlacement.h>
#include <windowfollow/WindowSurfacePolicies.h>

#include <QHash>
#include <QSet>

#include <optional>

// The capture of a foreign window and the overlay snapshot, written once over the desktop port.
namespace windowfollow {

struct ScreenshotSnapshot
{
    QList<ScreenshotOverlayPolicy::Surface> surfaces;
    QList<WindowsQqCapturePolicy::Surface> qqSurfaces;
    QList<QRectF> displays;
    QSet<quint64> windows;
    // Defaults to false, so a default-constructed or early-returned snapshot reads as incomplete
    // until the collector sets it.
    bool complete = false;
};

constexpr int MaximumWalk = 4096;

QString applicationName(NativeDesktop &desktop, qint64 processId);
std::optional<WindowsOwnedTitleBarPolicy::Surface> weComFrameMetadata(NativeDesktop &desktop, WindowId window);
bool weComResizeProxy(NativeDesktop &desktop, WindowId candidate, WindowId owner, WindowsWeComFramePolicy &policy,
                      qint64 now);
WindowPlacement::Target captureWindow(NativeDesktop &desktop, WindowId window, bool collectNames,
                                      const QSet<quint64> &ignored, WindowsDragSurfacePolicy *dragPolicy,
                                      WindowsDragSurfacePolicy::Context context,
                                      WindowsWeComFramePolicy *weComPolicy);
ScreenshotSnapshot screenshotSnapshot(NativeDesktop &desktop, WindowId target);
std::optional<WindowsQqCapturePolicy::Surface> qqCaptureMetadata(NativeDesktop &desktop, WindowId window,
                                                                 qint64 processId, const QString &name);
WindowPlacement::Target captureForegroundWindow(NativeDesktop &desktop);

} // namespace windowfollow
