#pragma once

#include <QString>

namespace pawsel::ports {

// Makes a local image the desktop wallpaper; the wallpaper library reaches the platform only
// through this port.
class WallpaperPlatformPort
{
public:
    virtual ~WallpaperPlatformPort() = default;
    virtual bool applyWallpaper(const QString &localImagePath) = 0;
};

} // namespace pawsel::ports
