#include "Artwork.h"

#include "PetPainter.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

namespace {

// The welcome page's and the home room's palette.
const QColor Blush(0xFF, 0xAF, 0xA2);
const QColor Shell(0xFE, 0xEC, 0xE4);
const QColor Cushion(0xFF, 0xF4, 0xEA);
const QColor Clay(0xC9, 0x7A, 0x5C);

QColor withAlpha(QColor colour, double alpha)
{
    colour.setAlphaF(float(alpha));
    return colour;
}

// The box of what the pose paints (alpha above a faint threshold) on its 256 x 256 canvas.
QRectF petBounds(const PetPose &pose)
{
    QImage probe(256, 256, QImage::Format_ARGB32_Premultiplied);
    probe.fill(Qt::transparent);
    QPainter painter(&probe);
    paintPet(painter, pose);
    painter.end();
    int left = 256, top = 256, right = -1, bottom = -1;
    for (int y = 0; y < 256; ++y) {
        const QRgb *line = reinterpret_cast<const QRgb *>(probe.constScanLine(y));
        for (int x = 0; x < 256; ++x) {
            if (qAlpha(line[x]) > 8) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRectF(0, 0, 256, 256) : QRectF(left, top, right - left + 1, bottom - top + 1);
}

// Paints the pose so that what `fitted` shows (the pose itself unless given) fits `target`
// (aspect kept), centred across and standing on the target's bottom edge; `mirror` turns it to
// face left.
void drawPet(QPainter &p, const PetPose &pose, const QRectF &target, bool mirror = false,
             const PetPose *fitted = nullptr)
{
    const QRectF bounds = petBounds(fitted ? *fitted : pose);
    const double scale = std::min(target.width() / bounds.width(), target.height() / bounds.height());
    p.save();
    p.translate(target.center().x(), target.bottom());
    p.scale(mirror ? -scale : scale, scale);
    p.translate(-bounds.center().x(), -bounds.bottom());
    paintPet(p, pose);
    p.restore();
}

// A soft oval shadow that fades out to its rim.
void softShadow(QPainter &p, QPointF centre, double rx, double ry, double strength)
{
    p.save();
    p.setPen(Qt::NoPen);
    p.translate(centre);
    p.scale(1, ry / rx);
    QRadialGradient g(QPointF(0, 0), rx);
    g.setColorAt(0, QColor(90, 40, 20, int(255 * strength)));
    g.setColorAt(0.55, QColor(90, 40, 20, int(160 * strength)));
    g.setColorAt(1, QColor(90, 40, 20, 0));
    p.setBrush(g);
    p.drawEllipse(QPointF(0, 0), rx, rx);
    p.restore();
}

// A round glow of `colour` that fades to nothing at `radius`.
void glow(QPainter &p, QPointF centre, double radius, const QColor &colour)
{
    QRadialGradient g(centre, radius);
    g.setColorAt(0, colour);
    g.setColorAt(0.6, withAlpha(colour, colour.alphaF() * 0.45));
    g.setColorAt(1, withAlpha(colour, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(centre, radius, radius);
}

// A paw print: a rounded pad and four toes, `size` across, turned by `angle` degrees.
void pawPrint(QPainter &p, QPointF centre, double size, double angle, const QColor &colour)
{
    p.save();
    p.translate(centre);
    p.rotate(angle);
    p.scale(size / 100.0, size / 100.0);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    QPainterPath pad;
    pad.moveTo(0, -2);
    pad.cubicTo(22, -2, 36, 20, 34, 34);
    pad.cubicTo(32, 46, 16, 44, 0, 42);
    pad.cubicTo(-16, 44, -32, 46, -34, 34);
    pad.cubicTo(-36, 20, -22, -2, 0, -2);
    p.drawPath(pad);
    const QPointF toes[] = {{-38, -14}, {-15, -36}, {15, -36}, {38, -14}};
    for (const QPointF &toe : toes) {
        p.save();
        p.translate(toe);
        p.rotate(toe.x() * 0.6);
        p.drawEllipse(QPointF(0, 0), 11.5, 14.5);
        p.restore();
    }
    p.restore();
}

PetPose species(PetPose pose, bool dog)
{
    pose.dog = dog ? 1 : 0;
    return pose;
}

PetPose happySitting(bool dog)
{
    PetPose p = species(poses::sitting(), dog);
    p.tailAngle = 25;
    return p;
}

PetPose cheerful(bool dog)
{
    PetPose p = species(poses::standing(), dog);
    p.headY -= 4;
    p.lookX = 0.3;
    p.tailAngle = -20;
    return p;
}

PetPose handshake(bool dog)
{
    PetPose p = species(poses::sitting(), dog);
    p.frontNearX += 40;
    p.frontNearY -= 45;
    p.mouthOpen = 0.5;
    return p;
}

PetPose asleep(bool dog)
{
    PetPose p = species(poses::lying(), dog);
    p.eyeOpen = 0;
    p.headY += 8;
    p.headX -= 4;
    return p;
}

// The pet asleep in the room's bed, the bed `width` wide with its rim's centre at `at`.
void petInBed(QPainter &p, QPointF at, double width, bool dog)
{
    const double box = width * 1536.0 / 1320.0;
    const QRectF bed(at.x() - box / 2, at.y() - box * 930.0 / 1536.0, box, box);
    softShadow(p, QPointF(at.x(), at.y() + box * 0.13), box * 0.47, box * 0.12, 0.22);
    paintRoomBed(p, bed);
    PetPose pose = asleep(dog);
    pose.zzz = 1;
    pose.zPhase = 0.35;
    drawPet(p, pose, QRectF(at.x() - box * 0.3, at.y() - box * 0.4, box * 0.6, box * 0.44));
}

// The room's food bowl, `width` wide, standing on `base`.
void bowl(QPainter &p, QPointF base, double width)
{
    p.save();
    p.translate(base);
    p.scale(width / 700.0, width / 700.0);
    p.translate(-768, -1160);
    p.setPen(Qt::NoPen);
    QLinearGradient body(0, 900, 0, 1160);
    body.setColorAt(0, QColor(0x7F, 0xB6, 0xE8));
    body.setColorAt(1, QColor(0x4F, 0x86, 0xC6));
    QPainterPath shape(QPointF(420, 900));
    shape.lineTo(1116, 900);
    shape.quadTo(1080, 1140, 768, 1160);
    shape.quadTo(456, 1140, 420, 900);
    p.setBrush(body);
    p.drawPath(shape);
    p.setBrush(QColor(0xA9, 0xD0, 0xF2));
    p.drawEllipse(QPointF(768, 900), 348, 70);
    p.setBrush(QColor(0xC9, 0x8B, 0x4F));
    p.drawEllipse(QPointF(768, 905), 300, 50);
    p.setBrush(QColor(0xB3, 0x74, 0x40));
    p.drawEllipse(QPointF(700, 895), 26, 26);
    p.drawEllipse(QPointF(850, 892), 22, 22);
    p.setBrush(QColor(0xA8, 0x6A, 0x38));
    p.drawEllipse(QPointF(790, 910), 24, 24);
    p.restore();
}

QImage canvas(int width, int height, bool opaque)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(opaque ? Shell : QColor(Qt::transparent));
    return image;
}

// ---- the welcome page ----

// Drawn over the page's own blush gradient at the half's full width (512 units across here),
// centred and a little raised: a glow with a trail of paw prints above, the pet in its bed on a
// terracotta floor that runs past the bottom, dark enough under the white caption there.
constexpr double WelcomeWidth = 512, WelcomeHeight = 880;

void paintWelcome(QPainter &p, const PetPose &pet)
{
    glow(p, QPointF(256, 470), 250, withAlpha(Qt::white, 0.55));
    const QColor print = withAlpha(Qt::white, 0.5);
    pawPrint(p, QPointF(92, 330), 30, -28, print);
    pawPrint(p, QPointF(150, 262), 32, -12, print);
    pawPrint(p, QPointF(238, 232), 34, 6, print);
    pawPrint(p, QPointF(330, 250), 36, 22, print);
    pawPrint(p, QPointF(412, 304), 38, 34, print);

    QPainterPath floor(QPointF(-20, 628));
    floor.cubicTo(130, 586, 382, 586, 532, 628);
    floor.lineTo(532, 900);
    floor.lineTo(-20, 900);
    floor.closeSubpath();
    QLinearGradient ground(0, 596, 0, 880);
    ground.setColorAt(0, QColor(0xF2, 0xA3, 0x8A));
    ground.setColorAt(0.3, QColor(0xD5, 0x74, 0x5C));
    ground.setColorAt(0.5, QColor(0xB8, 0x58, 0x44));
    ground.setColorAt(1, QColor(0xA2, 0x4B, 0x3A));
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawPath(floor);

    const double box = 384;
    const QRectF bed(256 - box / 2, 622 - box * 930 / 1536, box, box);
    softShadow(p, QPointF(256, 672), 190, 34, 0.3);
    paintRoomBed(p, bed);
    // The pet keeps the scale and place of the resting pose, whatever it does.
    const PetPose resting = happySitting(false);
    drawPet(p, pet, QRectF(256 - 160, 382, 320, 252), false, &resting);
}

QImage welcomeIllustration()
{
    constexpr double Scale = 2;
    QImage image = canvas(int(WelcomeWidth * Scale), int(WelcomeHeight * Scale), false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Scale, Scale);
    paintWelcome(p, happySitting(false));
    p.end();
    return image;
}

// The half of the page as it shows the still: the page's gradient with the illustration at the
// half's full width, centred and raised by 47 (for a half 480 wide), the pet in `pet`'s pose.
QImage welcomeStill(QSize size, const PetPose &pet)
{
    QImage image = canvas(size.width(), size.height(), true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, image.height());
    sky.setColorAt(0, Blush);
    sky.setColorAt(1, Shell);
    p.fillRect(image.rect(), sky);
    const double scale = size.width() / WelcomeWidth;
    const double raise = 47.0 * size.width() / 480.0;
    p.translate(0, (size.height() - WelcomeHeight * scale) / 2 - raise);
    p.scale(scale, scale);
    paintWelcome(p, pet);
    p.end();
    return image;
}

// ---- the generation page's photo guides ----

QImage photoGuide(int width, int height, const PetPose &pose, bool mirror)
{
    QImage image = canvas(width, height, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const double w = width, h = height;
    glow(p, QPointF(w / 2, h * 0.5), w * 0.52, withAlpha(Blush, 0.35));
    softShadow(p, QPointF(w / 2, h * 0.84), w * 0.36, h * 0.05, 0.22);
    drawPet(p, pose, QRectF(w * 0.1, h * 0.12, w * 0.8, h * 0.74), mirror);
    p.end();
    return image;
}

// ---- the skill menu's icons ----

QImage skillIcon(const PetPose &pose)
{
    QImage image = canvas(64, 64, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    drawPet(p, pose, QRectF(3, 4, 58, 56));
    p.end();
    return image;
}

// ---- the built-in wallpapers (1920 x 1080; the pet keeps to the right, clear of icons) ----

QImage wallpaperHome(bool dog)
{
    QImage image = canvas(1920, 1080, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient wall(0, 0, 0, 760);
    wall.setColorAt(0, QColor(0xFF, 0xE4, 0xD8));
    wall.setColorAt(1, QColor(0xFF, 0xD2, 0xC2));
    p.fillRect(QRectF(0, 0, 1920, 1080), wall);
    // A soft light on the wall above the bed.
    glow(p, QPointF(1400, 420), 640, withAlpha(Qt::white, 0.5));
    // The floor, with a gentle curve where it meets the wall.
    QPainterPath floor(QPointF(0, 770));
    floor.cubicTo(600, 730, 1320, 730, 1920, 770);
    floor.lineTo(1920, 1080);
    floor.lineTo(0, 1080);
    floor.closeSubpath();
    QLinearGradient ground(0, 740, 0, 1080);
    ground.setColorAt(0, QColor(0xF6, 0xBF, 0xA8));
    ground.setColorAt(1, QColor(0xE6, 0x9E, 0x82));
    p.setPen(Qt::NoPen);
    p.setBrush(ground);
    p.drawPath(floor);
    // A round rug under the bed.
    softShadow(p, QPointF(1400, 900), 520, 110, 0.12);
    p.setBrush(withAlpha(Cushion, 0.55));
    p.drawEllipse(QPointF(1400, 890), 430, 88);
    petInBed(p, QPointF(1400, 860), 560, dog);
    softShadow(p, QPointF(1830, 958), 70, 14, 0.25);
    bowl(p, QPointF(1830, 956), 150);
    p.end();
    return image;
}

QImage wallpaperDusk(bool dog)
{
    QImage image = canvas(1920, 1080, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 760);
    sky.setColorAt(0, Blush);
    sky.setColorAt(0.55, QColor(0xFF, 0xD2, 0xC2));
    sky.setColorAt(1, Shell);
    p.fillRect(QRectF(0, 0, 1920, 1080), sky);
    glow(p, QPointF(1300, 560), 520, withAlpha(Cushion, 0.9));
    p.setPen(Qt::NoPen);
    p.setBrush(Cushion);
    p.drawEllipse(QPointF(1300, 560), 150, 150);
    // Three hills, lighter and softer towards the back.
    struct Hill
    {
        double left, peakX, peakY, right;
        QColor top, bottom;
    };
    const Hill hills[] = {
        {-200, 420, 640, 1300, QColor(0xF8, 0xCF, 0xBE), QColor(0xF3, 0xBD, 0xA8)},
        {500, 1500, 700, 2300, QColor(0xF2, 0xB5, 0x9E), QColor(0xEA, 0xA2, 0x88)},
        {-300, 1250, 830, 2300, QColor(0xE8, 0x9C, 0x82), QColor(0xD6, 0x84, 0x6A)},
    };
    for (const Hill &hill : hills) {
        QPainterPath path(QPointF(hill.left, 1080));
        path.cubicTo(hill.left + (hill.peakX - hill.left) * 0.45, hill.peakY, hill.peakX - 260, hill.peakY,
                     hill.peakX, hill.peakY);
        path.cubicTo(hill.peakX + 260, hill.peakY, hill.right - (hill.right - hill.peakX) * 0.45, hill.peakY + 40,
                     hill.right, 1080);
        path.closeSubpath();
        QLinearGradient shade(0, hill.peakY, 0, 1080);
        shade.setColorAt(0, hill.top);
        shade.setColorAt(1, hill.bottom);
        p.setBrush(shade);
        p.drawPath(path);
    }
    softShadow(p, QPointF(1330, 840), 170, 26, 0.3);
    drawPet(p, happySitting(dog), QRectF(1330 - 200, 520, 400, 320));
    p.end();
    return image;
}

// The pale blue of the room's panel behind a trail of prints: the pet's orange stands out on it.
QImage wallpaperPaws(bool dog)
{
    QImage image = canvas(1920, 1080, true);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QRadialGradient base(QPointF(1400, 600), 1400);
    base.setColorAt(0, QColor(0xEE, 0xF7, 0xFA));
    base.setColorAt(1, QColor(0xCF, 0xE5, 0xEE));
    p.fillRect(QRectF(0, 0, 1920, 1080), base);
    // A trail of prints that wanders in from the left and ends at the pet.
    const QColor print(0xB4, 0xD3, 0xE0, 200);
    for (int i = 0; i < 9; ++i) {
        const double t = i / 8.0;
        const double x = 140 + t * 1000;
        const double y = 860 - 420 * std::sin(3.14159 * t * 0.9) + (i % 2 ? 38 : -38);
        pawPrint(p, QPointF(x, y), 58, 70 + 40 * std::cos(3.14159 * t), print);
    }
    glow(p, QPointF(1460, 700), 380, withAlpha(Qt::white, 0.6));
    softShadow(p, QPointF(1470, 915), 200, 32, 0.22);
    drawPet(p, cheerful(dog), QRectF(1470 - 220, 480, 440, 435));
    p.end();
    return image;
}

// ---- the completed generation view ----

// The wallpaper card's preview (66 by 66 on the page, drawn at twice that): the dusk wallpaper
// around the pet on a rounded tile with a white edge, and a sparkle for the pet's own picture.
QImage exclusiveWallpaperPreview(bool dog)
{
    constexpr int Side = 132;
    constexpr double Radius = 24;
    // The square of the wallpaper around the pet (sitting at x 1330 before the sun, on the hills),
    // scaled down with averaging so its outlines stay clean.
    const QImage wallpaper = wallpaperDusk(dog)
                                 .copy(QRect(1330 - 330, 380, 660, 660))
                                 .scaled(Side - 2, Side - 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QImage image = canvas(Side, Side, false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(1, 1, Side - 2, Side - 2);
    QPainterPath rounded;
    rounded.addRoundedRect(tile, Radius, Radius);
    p.save();
    p.setClipPath(rounded);
    p.drawImage(tile.topLeft(), wallpaper);
    p.restore();
    p.setPen(QPen(withAlpha(Qt::white, 0.9), 3));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), Radius - 1.5, Radius - 1.5);
    // A four-pointed sparkle in the sky's upper left, and a small one beside it.
    const auto sparkle = [&](QPointF centre, double size) {
        QPainterPath star(QPointF(centre.x(), centre.y() - size));
        star.quadTo(centre, QPointF(centre.x() + size, centre.y()));
        star.quadTo(centre, QPointF(centre.x(), centre.y() + size));
        star.quadTo(centre, QPointF(centre.x() - size, centre.y()));
        star.quadTo(centre, QPointF(centre.x(), centre.y() - size));
        glow(p, centre, size * 1.4, withAlpha(Qt::white, 0.7));
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPath(star);
    };
    sparkle(QPointF(30, 32), 13);
    sparkle(QPointF(52, 20), 6);
    p.end();
    return image;
}

// The confetti over the generated pet's picture (260 by 160 on the page, drawn at twice that):
// streamers and scraps in the page's pinks, yellows, blues and mint, burst out to the sides and
// the top, clear of the picture in the middle (112 by 146).
QImage completionConfetti()
{
    constexpr double Scale = 2;
    QImage image = canvas(int(260 * Scale), int(160 * Scale), false);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Scale, Scale);
    const QColor colours[] = {QColor(0xFF, 0x8A, 0x9B), QColor(0xFF, 0xC8, 0x4A), QColor(0x6F, 0xB7, 0xF0),
                              QColor(0x7E, 0xD9, 0xB5), QColor(0xB9, 0x9B, 0xF5), QColor(0xFF, 0xAF, 0xA2)};
    // A fixed scatter (no randomness: the picture is the same on every run). Each piece: where it
    // is, its turn, its kind (0 scrap, 1 dot, 2 streamer, 3 star) and its colour.
    struct Piece
    {
        double x, y, angle;
        int kind, colour;
    };
    const Piece pieces[] = {
        {18, 30, 20, 0, 0},   {34, 62, -35, 2, 2},  {14, 96, 60, 1, 1},   {40, 122, 15, 0, 3},
        {56, 18, -10, 3, 1},  {58, 84, 40, 0, 4},   {26, 140, -20, 1, 0}, {64, 142, 70, 2, 5},
        {92, 10, 30, 1, 2},   {112, 22, -50, 0, 5}, {130, 6, 10, 3, 0},   {150, 20, 45, 0, 3},
        {170, 10, -25, 1, 4}, {204, 18, 35, 3, 2},  {226, 34, -15, 0, 1}, {244, 62, 50, 1, 3},
        {212, 70, -40, 2, 0}, {238, 100, 25, 0, 2}, {204, 116, -60, 1, 5}, {232, 138, 10, 2, 4},
        {198, 146, 40, 0, 1}, {246, 14, 0, 1, 0},   {76, 44, 55, 1, 3},   {190, 46, -30, 0, 4},
    };
    p.setPen(Qt::NoPen);
    for (const Piece &piece : pieces) {
        const QColor colour = colours[piece.colour];
        p.save();
        p.translate(piece.x, piece.y);
        p.rotate(piece.angle);
        switch (piece.kind) {
        case 0: // a paper scrap
            p.setBrush(colour);
            p.drawRoundedRect(QRectF(-4, -2.5, 8, 5), 1.2, 1.2);
            break;
        case 1: // a dot
            p.setBrush(colour);
            p.drawEllipse(QPointF(0, 0), 2.8, 2.8);
            break;
        case 2: { // a curled streamer
            QPainterPath curl(QPointF(-9, 0));
            curl.cubicTo(-5, -6, -1, 6, 3, 0);
            curl.cubicTo(5, -3, 8, -3, 10, 0);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(colour, 2.4, Qt::SolidLine, Qt::RoundCap));
            p.drawPath(curl);
            p.setPen(Qt::NoPen);
            break;
        }
        default: { // a little star
            QPainterPath star;
            for (int i = 0; i < 10; ++i) {
                const double r = i % 2 ? 2.4 : 5.5;
                const double a = -3.14159265358979 / 2 + i * 3.14159265358979 / 5;
                const QPointF point(r * std::cos(a), r * std::sin(a));
                if (i == 0)
                    star.moveTo(point);
                else
                    star.lineTo(point);
            }
            star.closeSubpath();
            p.setBrush(colour);
            p.drawPath(star);
            break;
        }
        }
        p.restore();
    }
    p.end();
    return image;
}

bool save(const QImage &image, const QString &path, bool opaque)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QImage out = image.convertToFormat(opaque ? QImage::Format_RGB888 : QImage::Format_ARGB32);
    if (!out.save(path, "PNG", 0)) { // 0: the smallest file, the pictures ship in the program
        std::fprintf(stderr, "pawsel_demopet: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

QImage welcomeClipFrame(QSize size, int frame, int count)
{
    // Sitting in its bed, the pet waves a paw with a smile, puts it down and settles into the
    // resting pose of the page's still, which the last quarter of the clip holds exactly.
    const int settle = count * 3 / 4;
    PetPose pose = happySitting(false);
    if (frame < settle) {
        const double t = double(frame) / std::max(1, settle - 1);
        const double lift = std::sin(3.14159265358979 * t);
        const double up = std::min(1.0, 2.2 * lift);
        const double sway = std::sin(2 * 3.14159265358979 * 3 * t);
        pose.frontNearX += up * (34 + 10 * sway);
        pose.frontNearY -= up * 82;
        pose.mouthOpen = 0.6 * up;
        pose.tailAngle += 20 * up * sway;
        pose.headX += 3 * up;
    }
    return welcomeStill(size, pose);
}

bool writeArtwork(const QString &sourceRoot)
{
    const QDir root(sourceRoot);
    bool ok = true;
    const auto put = [&](const QImage &image, const QString &path, bool opaque) {
        ok = save(image, root.filePath(path), opaque) && ok;
    };

    put(welcomeIllustration(), QStringLiteral("qml/onboarding/guide_bg.png"), false);
    put(welcomeStill(WelcomeStillSize, happySitting(false)), QStringLiteral("qml/onboarding/splash_last_frame.png"), true);

    PetPose front = happySitting(false);
    front.tailAngle = 10;
    put(photoGuide(133, 154, front, false), QStringLiteral("qml/generation/upload-guide-front.png"), false);
    PetPose side = species(poses::standing(), false);
    side.yaw = 1;
    side.tailAngle = -15;
    put(photoGuide(72, 82, side, true), QStringLiteral("qml/generation/upload-guide-left.png"), false);
    put(photoGuide(72, 82, side, false), QStringLiteral("qml/generation/upload-guide-right.png"), false);
    PetPose back = species(poses::sitting(), false);
    back.fromBehind = 1;
    put(photoGuide(72, 82, back, true), QStringLiteral("qml/generation/upload-guide-back.png"), false);

    put(exclusiveWallpaperPreview(false), QStringLiteral("qml/generation/exclusive-wallpaper.png"), false);
    put(completionConfetti(), QStringLiteral("qml/generation/network-failure-artwork.png"), false);

    for (const bool dog : {false, true}) {
        const QString set = dog ? QStringLiteral("dog") : QStringLiteral("cat");
        const auto icon = [&](const PetPose &pose, const char *name) {
            put(skillIcon(pose), QStringLiteral("qml/scene/skill-menu/%1-%2.png").arg(set, QLatin1String(name)), false);
        };
        icon(happySitting(dog), "sit");
        icon(species(poses::standing(), dog), "stand");
        icon(handshake(dog), "hands");
        PetPose sleeping = asleep(dog);
        sleeping.zzz = 1;
        sleeping.zPhase = 0.3;
        icon(sleeping, "away");

        const QString folder = QStringLiteral("features/resources/wallpapers/builtin/%1/builtin_%1_").arg(set);
        put(wallpaperHome(dog), folder + QStringLiteral("01.png"), true);
        put(wallpaperDusk(dog), folder + QStringLiteral("02.png"), true);
        put(wallpaperPaws(dog), folder + QStringLiteral("03.png"), true);
    }
    return ok;
}
