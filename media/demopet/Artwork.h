#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// The program's own still pictures that show the demo pet (the welcome page's illustration, the
// photo guides of the generation page, its completed view's wallpaper preview and confetti, the
// skill menu's icons and the built-in wallpapers),
// drawn with the same painter as the pet's clips so that they share its look and the home room's
// palette. They are checked in; `pawsel_demopet --artwork <source tree>` draws them again into
// their places after a change here.
bool writeArtwork(const QString &sourceRoot);

// The size of the welcome page's still picture ("splash_last_frame.png"), the welcome clip's too.
inline constexpr QSize WelcomeStillSize(720, 960);

// Frame `frame` of `count` of the welcome clip at `size`: the welcome illustration with the pet
// waving from its bed; the last frames are the still picture exactly.
QImage welcomeClipFrame(QSize size, int frame, int count);
