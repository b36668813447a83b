/*
 * Draws a cartoon cat or dog from a PetPose made only of numbers, in a 256-unit square whose
 * ground point is (128, 236). The poses namespace gives base poses, and lerp blends two poses
 * field by field to animate between them. paintPet picks the coat and then draws back to front:
 * the bed, the far legs, the tail, the body, the near legs and the head, followed by the frisbee,
 * the bowl and the sleeping letters. paintRoomBed draws the bed in its own 1536-unit frame
 * stretched to any box.
 */
#include "PetPainter.h"

#include <QPainterPath>

#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

// The demo cat's coat, and a dog's (a softer honey tone) in the same ink and blush.
struct Coat
{
    QColor fur, furDark, belly;
};
const Coat CatCoat{QColor(240, 160, 64), QColor(205, 125, 45), QColor(252, 222, 170)};
const Coat DogCoat{QColor(226, 176, 112), QColor(186, 128, 72), QColor(250, 232, 200)};
// paintPet sets this at the start of every call, and tail and head read it. Calling them outside
// paintPet draws the previous call's coat. Because it is thread_local, paints on different threads
// keep their own coats.
thread_local Coat coat = CatCoat;
const QColor Outline(90, 58, 26);
const QColor EarInner(250, 170, 170);
const QColor Nose(220, 90, 110);

// Lists every PetPose field that lerp blends. A PetPose field left out of this list keeps its
// default value in lerp's result.
#define PET_POSE_FIELDS(X)                                                                         \
    X(bodyX) X(bodyY) X(bodyRx) X(bodyRy) X(bodyAngle) X(headX) X(headY) X(headR) X(yaw)         \
    X(eyeOpen) X(lookX) X(lookY) X(mouthOpen) X(tailAngle) X(frontHipX) X(frontHipY)              \
    X(backHipX) X(backHipY) X(frontNearX) X(frontNearY) X(frontFarX) X(frontFarY) X(backNearX)    \
    X(backNearY) X(backFarX) X(backFarY) X(opacity) X(scale) X(roll) X(shiftX) X(shiftY) X(bowl)  \
    X(bed) X(zzz) X(zPhase) X(frisbee) X(frisbeeX) X(frisbeeY) X(dog) X(fromBehind)

// The 19-wide ink stroke under a 13-wide colour stroke leaves a 3-unit outline on each side of the
// limb. The oval paw sits 3 right of and 2 above the foot point.
void leg(QPainter &p, double hx, double hy, double fx, double fy, const QColor &colour)
{
    QPen pen(Outline, 19, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.drawLine(QPointF(hx, hy), QPointF(fx, fy));
    pen.setColor(colour);
    pen.setWidthF(13);
    p.setPen(pen);
    p.drawLine(QPointF(hx, hy), QPointF(fx, fy));
    // Paw.
    p.setPen(QPen(Outline, 2.5));
    p.setBrush(colour.lighter(108));
    p.drawEllipse(QPointF(fx + 3, fy - 2), 10, 6);
}

void tail(QPainter &p, const PetPose &s)
{
    const double a = (s.bodyAngle) * Pi / 180.0;
    // The tail starts 0.92 of the half-length back along the body's axis, raised by 6. For sitting
    // (angle -50, bodyRx 52) that is x = 120 - 0.643 * 47.8 ≈ 89.2 and y = 172 + 0.766 * 47.8 - 6
    // ≈ 202.6.
    const QPointF base(s.bodyX - std::cos(a) * s.bodyRx * 0.92, s.bodyY - std::sin(a) * s.bodyRx * 0.92 - 6);
    const double wag = s.tailAngle * Pi / 180.0;
    // The tip sits (-30, -44) from the base at tailAngle 0 and (-8, -52) at 90 degrees, so wagging
    // mostly swings it across.
    const QPointF tip = base + QPointF(-30 + 22 * std::sin(wag), -52 + 8 * std::cos(wag));
    QPainterPath path(base);
    path.cubicTo(base + QPointF(-28, 6), tip + QPointF(-18, 22), tip);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Outline, 17, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.setPen(QPen(coat.furDark, 11, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
}

void eye(QPainter &p, QPointF centre, double r, double width, const PetPose &s)
{
    // Below 0.2 the eye is a closed arc. Qt's angles run from 200 to 340 degrees in sixteenths,
    // which is the lower curve, a smile.
    if (s.eyeOpen < 0.2) {
        // Closed: a small smiling arc.
        p.setPen(QPen(Outline, 3, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(centre.x() - r * width, centre.y() - r * 0.6, 2 * r * width, r * 1.2), 200 * 16,
                  140 * 16);
        return;
    }
    p.setPen(QPen(Outline, 2));
    p.setBrush(Qt::white);
    // The width factor narrows the eye when the head turns. eyeOpen scales every height, so the
    // eye closes from top and bottom together.
    p.drawEllipse(centre, r * width, r * 1.15 * s.eyeOpen);
    // lookX of 1 moves the pupil right by half the eye radius times width.
    const QPointF pupil = centre + QPointF(s.lookX * r * 0.5 * width, s.lookY * r * 0.55 * s.eyeOpen);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 22, 16));
    p.drawEllipse(pupil, r * 0.55 * width, r * 0.62 * s.eyeOpen);
    p.setBrush(Qt::white);
    p.drawEllipse(pupil + QPointF(-r * 0.18, -r * 0.22), r * 0.16, r * 0.16 * s.eyeOpen);
}

void head(QPainter &p, const PetPose &s)
{
    const double R = s.headR;
    const double hx = s.headX, hy = s.headY;
    // dog and fromBehind are numbers read as flags at 0.5, so a lerp between species switches at
    // its midpoint.
    const bool dog = s.dog > 0.5;
    const bool behind = s.fromBehind > 0.5;
    // Ears: a cat's stand up (pink inside), a dog's hang down (drawn over the head below).
    if (!dog) {
        for (int side : {-1, 1}) {
            // At yaw 0 the ears sit at ±0.55R. At yaw 1 they sit at -0.45R and +0.15R, closer
            // together and shifted opposite the face.
            const double ex = hx + side * R * (0.55 - 0.25 * s.yaw) - 0.15 * R * s.yaw;
            QPolygonF ear{QPointF(ex - 0.38 * R, hy - 0.55 * R), QPointF(ex + 0.05 * side * R, hy - 1.45 * R),
                          QPointF(ex + 0.42 * R, hy - 0.5 * R)};
            p.setPen(QPen(Outline, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.setBrush(coat.fur);
            p.drawPolygon(ear);
            if (behind)
                continue;
            QPolygonF inner{QPointF(ex - 0.2 * R, hy - 0.62 * R), QPointF(ex + 0.04 * side * R, hy - 1.2 * R),
                            QPointF(ex + 0.24 * R, hy - 0.6 * R)};
            p.setPen(Qt::NoPen);
            p.setBrush(EarInner);
            p.drawPolygon(inner);
        }
    }
    p.setPen(QPen(Outline, 3));
    p.setBrush(coat.fur);
    // The head is drawn after the cat's ears to cover their bases, and before the dog's ears so
    // that those hang over it.
    p.drawEllipse(QPointF(hx, hy), R * 1.05, R);
    if (dog) {
        // Floppy ears hang from the top of the head, outside its sides.
        for (int side : {-1, 1}) {
            const double ex = hx + side * R * (0.82 - 0.3 * s.yaw) - 0.2 * R * s.yaw;
            p.save();
            p.translate(ex, hy - 0.72 * R);
            p.rotate(-side * 14);
            p.setPen(QPen(Outline, 3));
            p.setBrush(coat.furDark);
            QPainterPath ear(QPointF(-0.2 * R, 0));
            ear.cubicTo(-0.1 * R, -0.12 * R, 0.16 * R, -0.14 * R, 0.24 * R, 0.02 * R);
            ear.cubicTo(0.34 * R, 0.4 * R, 0.3 * R, 0.9 * R, 0.06 * R, 1.02 * R);
            ear.cubicTo(-0.2 * R, 1.1 * R, -0.34 * R, 0.5 * R, -0.2 * R, 0);
            // Mirrors one ear path for the left side. The -side * 14 rotation tilts each ear
            // outward.
            p.scale(side, 1);
            p.drawPath(ear);
            p.restore();
        }
    }
    if (behind) {
        // The back of the head: a darker nape instead of a face.
        p.setPen(Qt::NoPen);
        p.setBrush(coat.furDark);
        p.drawEllipse(QPointF(hx, hy + 0.55 * R), R * 0.5, R * 0.28);
        return;
    }
    // Muzzle.
    const double mx = hx + R * 0.62 * s.yaw;
    p.setPen(Qt::NoPen);
    p.setBrush(coat.belly);
    p.drawEllipse(QPointF(mx, hy + 0.35 * R), R * (0.5 - 0.1 * s.yaw + 0.06 * s.dog), R * (0.36 + 0.05 * s.dog));
    // Eyes.
    const double er = 0.2 * R;
    // From yaw 0.75 up, the far eye is hidden behind the head.
    if (s.yaw < 0.75)
        eye(p, QPointF(hx + R * (-0.4 + 0.55 * s.yaw), hy - 0.08 * R), er, 1.0 - 0.8 * s.yaw, s);
    eye(p, QPointF(hx + R * (0.4 + 0.12 * s.yaw), hy - 0.08 * R), er, 1.0 - 0.25 * s.yaw, s);
    // Nose and mouth.
    const QPointF nose(hx + R * (0.0 + 0.9 * s.yaw), hy + 0.22 * R);
    p.setBrush(dog ? Outline : Nose);
    p.setPen(QPen(Outline, 1.5));
    p.drawEllipse(nose, R * (0.12 + 0.04 * s.dog), R * (0.08 + 0.03 * s.dog));
    // A closed mouth is two lower half-arcs side by side under the nose.
    if (s.mouthOpen > 0.05) {
        p.setBrush(QColor(150, 40, 50));
        p.drawEllipse(nose + QPointF(-0.05 * R, 0.28 * R), R * 0.16, R * 0.2 * s.mouthOpen);
    } else {
        p.setPen(QPen(Outline, 2, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(nose.x() - 0.2 * R, nose.y() - 0.05 * R, 0.2 * R, 0.22 * R), 180 * 16, 180 * 16);
        p.drawArc(QRectF(nose.x(), nose.y() - 0.05 * R, 0.2 * R, 0.22 * R), 180 * 16, 180 * 16);
    }
}

// One sleeper's "z": a small rounded letter in cream with the pet's ink around it, so that it
// reads on the room and on any desktop alike.
void drawZ(QPainter &p, QPointF at, double size)
{
    // The stroke runs along the top, diagonally to the lower left, then along the bottom. The ink
    // stroke (0.42 of size) under the cream one (0.22) frames the letter.
    QPainterPath z(at);
    z.lineTo(at + QPointF(size, 0));
    z.lineTo(at + QPointF(0, size));
    z.lineTo(at + QPointF(size, size));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Outline, size * 0.42, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(z);
    p.setPen(QPen(QColor(255, 244, 234), size * 0.22, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPath(z);
}

} // namespace

// t of 0 gives a and 1 gives b. Values outside that range extrapolate, because nothing clamps t.
PetPose lerp(const PetPose &a, const PetPose &b, double t)
{
    PetPose r;
#define PET_LERP(f) r.f = a.f + (b.f - a.f) * t;
    PET_POSE_FIELDS(PET_LERP)
#undef PET_LERP
    return r;
}

namespace poses {

PetPose standing()
{
    return PetPose{};
}

PetPose sitting()
{
    PetPose s;
    s.bodyX = 120, s.bodyY = 172, s.bodyRx = 52, s.bodyRy = 44, s.bodyAngle = -50;
    s.headX = 150, s.headY = 92;
    s.frontHipX = 140, s.frontHipY = 180, s.frontNearX = 150, s.frontNearY = 230, s.frontFarX = 138;
    s.frontFarY = 230;
    s.backHipX = 100, s.backHipY = 205, s.backNearX = 128, s.backNearY = 230, s.backFarX = 116;
    s.backFarY = 230;
    return s;
}

PetPose lying()
{
    PetPose s;
    s.bodyX = 120, s.bodyY = 205, s.bodyRx = 68, s.bodyRy = 26;
    s.headX = 178, s.headY = 178, s.headR = 36;
    s.frontHipX = 160, s.frontHipY = 214, s.frontNearX = 205, s.frontNearY = 229, s.frontFarX = 196;
    s.frontFarY = 227;
    s.backHipX = 78, s.backHipY = 216, s.backNearX = 104, s.backNearY = 230, s.backFarX = 94;
    s.backFarY = 229;
    return s;
}

PetPose bowing()
{
    PetPose s;
    s.bodyX = 125, s.bodyY = 168, s.bodyAngle = 22;
    s.headX = 190, s.headY = 165, s.headR = 36;
    s.frontHipX = 160, s.frontHipY = 192, s.frontNearX = 205, s.frontNearY = 230, s.frontFarX = 195;
    s.frontFarY = 230;
    s.backHipX = 80, s.backHipY = 150, s.backNearX = 88, s.backNearY = 230, s.backFarX = 76;
    s.backFarY = 230;
    s.tailAngle = 60;
    return s;
}

PetPose reaching()
{
    PetPose s;
    s.bodyX = 124, s.bodyY = 150, s.bodyRx = 58, s.bodyRy = 32, s.bodyAngle = -62;
    s.headX = 158, s.headY = 64, s.headR = 36;
    s.frontHipX = 145, s.frontHipY = 112, s.frontNearX = 182, s.frontNearY = 52, s.frontFarX = 170;
    s.frontFarY = 46;
    s.backHipX = 108, s.backHipY = 190, s.backNearX = 118, s.backNearY = 230, s.backFarX = 102;
    s.backFarY = 230;
    s.lookY = -1;
    return s;
}

PetPose carried()
{
    // Held up under the chest: the body hangs tail-down and the legs dangle limply, all four
    // paws hanging close together below the belly.
    PetPose s;
    s.bodyX = 128, s.bodyY = 128, s.bodyRx = 55, s.bodyRy = 34, s.bodyAngle = -18;
    s.headX = 174, s.headY = 72;
    s.frontHipX = 152, s.frontHipY = 128, s.frontNearX = 146, s.frontNearY = 200, s.frontFarX = 139;
    s.frontFarY = 196;
    s.backHipX = 102, s.backHipY = 156, s.backNearX = 110, s.backNearY = 222, s.backFarX = 103;
    s.backFarY = 218;
    return s;
}

} // namespace poses

void paintPet(QPainter &p, const PetPose &s)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(s.opacity, 0.0, 1.0));

    // Must come before the tail and head draw, since both read the shared coat.
    coat = s.dog > 0.5 ? DogCoat : CatCoat;

    // The bed is painted before any transform, so it stays at full size behind the pet. Its
    // opacity is bed times opacity, so bed 0.5 at opacity 1 gives a half-faded bed.
    if (s.bed > 0.01) {
        // The room's bed at the frame's full size: at home the clip lies exactly over the room's
        // own bed picture, which fades out under it.
        p.setOpacity(std::clamp(s.opacity * s.bed, 0.0, 1.0));
        paintRoomBed(p, QRectF(0, 0, 256, 256));
        p.setOpacity(std::clamp(s.opacity, 0.0, 1.0));
    }

    // Whole-figure transform: scale about the ground point, then roll about the body centre.
    p.translate(s.shiftX, s.shiftY);
    // Scaling about (128, 236) keeps the feet on the ground. At scale 0.5 the sitting head (150,
    // 92) lands at (139, 164). The roll then turns the figure about the body centre.
    p.translate(128, 236);
    p.scale(s.scale, s.scale);
    p.translate(-128, -236);
    p.translate(s.bodyX, s.bodyY);
    p.rotate(s.roll);
    p.translate(-s.bodyX, -s.bodyY);

    // The far legs come first, in dark fur and 6 left of their hips, so the body covers their
    // tops.
    leg(p, s.frontHipX - 6, s.frontHipY, s.frontFarX, s.frontFarY, coat.furDark);
    leg(p, s.backHipX - 6, s.backHipY, s.backFarX, s.backFarY, coat.furDark);
    tail(p, s);

    p.save();
    p.translate(s.bodyX, s.bodyY);
    p.rotate(s.bodyAngle);
    p.setPen(QPen(Outline, 3));
    p.setBrush(coat.fur);
    p.drawEllipse(QPointF(0, 0), s.bodyRx, s.bodyRy);
    p.setPen(Qt::NoPen);
    p.setBrush(coat.belly);
    if (s.fromBehind < 0.5)
        p.drawEllipse(QPointF(s.bodyRx * 0.15, s.bodyRy * 0.45), s.bodyRx * 0.6, s.bodyRy * 0.4);
    // Tabby stripes (the cat only).
    p.setPen(QPen(coat.furDark, 5, Qt::SolidLine, Qt::RoundCap));
    // For the cat, i runs -1..1 and draws three stripes. For the dog the bound is -2, so the loop
    // draws none.
    for (int i = -1; i <= (s.dog > 0.5 ? -2 : 1); ++i)
        p.drawLine(QPointF(i * s.bodyRx * 0.3, -s.bodyRy * 0.95), QPointF(i * s.bodyRx * 0.3 + 4, -s.bodyRy * 0.5));
    p.restore();

    leg(p, s.frontHipX, s.frontHipY, s.frontNearX, s.frontNearY, coat.fur);
    leg(p, s.backHipX, s.backHipY, s.backNearX, s.backNearY, coat.fur);
    head(p, s);

    if (s.frisbee > 0.01) {
        p.setPen(QPen(QColor(120, 20, 20), 3));
        p.setBrush(QColor(230, 50, 50));
        p.drawEllipse(QPointF(s.frisbeeX, s.frisbeeY), 26, 9);
    }
    // This restore ends the figure transform, so the bowl below is drawn in canvas units, unscaled
    // and unrolled.
    p.restore();

    if (s.bowl > 0.01) {
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(std::clamp(s.bowl * s.opacity, 0.0, 1.0));
        p.setPen(QPen(QColor(30, 60, 110), 3));
        p.setBrush(QColor(70, 130, 210));
        QPolygonF bowl{QPointF(192, 212), QPointF(242, 212), QPointF(235, 233), QPointF(199, 233)};
        p.drawPolygon(bowl);
        p.setBrush(QColor(150, 90, 40));
        p.drawEllipse(QPointF(217, 212), 24, 5);
        p.restore();
    }

    if (s.zzz > 0.01) {
        // Three small letters rising from just above the head, each fading in and out in turn.
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        // The head position is recomputed with the same shift and scale because the transform is
        // gone. Roll is not applied. With shift 0 and scale 1 this is just (headX, headY).
        const QPointF head = QPointF(s.shiftX, s.shiftY) + QPointF(128, 236)
                             + (QPointF(s.headX, s.headY) - QPointF(128, 236)) * s.scale;
        for (int i = 0; i < 3; ++i) {
            // The three letters are a third apart in phase: zPhase 0.35 gives 0.35, 0.68 and 0.02.
            // Each letter's opacity sin(phase * Pi) peaks at phase 0.5, and its size grows from 7
            // to 12 times max(0.6, scale).
            const double phase = std::fmod(s.zPhase + i / 3.0, 1.0);
            p.setOpacity(std::clamp(s.zzz * std::sin(phase * Pi), 0.0, 1.0));
            const double size = (7 + phase * 5) * std::max(0.6, s.scale);
            drawZ(p, head + QPointF(12 + phase * 22, -34 - phase * 34) * std::max(0.6, s.scale), size);
        }
        p.restore();
    }
}

void paintRoomBed(QPainter &p, const QRectF &box)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(box.topLeft());
    // x and y scale independently, so a box that is not square stretches the bed.
    p.scale(box.width() / 1536.0, box.height() / 1536.0);
    p.setPen(Qt::NoPen);
    QLinearGradient rim(0, 600, 0, 1260);
    rim.setColorAt(0, QColor(0xF3, 0xB7, 0x9A));
    rim.setColorAt(1, QColor(0xD9, 0x89, 0x6A));
    p.setBrush(rim);
    p.drawEllipse(QPointF(768, 930), 660, 330);
    p.setBrush(QColor(0xC9, 0x7A, 0x5C));
    p.drawEllipse(QPointF(768, 860), 560, 220);
    // The cushion's gradient is elliptic like the cushion: drawn in a frame squashed to a circle.
    p.save();
    p.translate(768, 866);
    // In this squashed frame the 520 circle becomes an ellipse 520 across and 190 tall, centred 19
    // below 866. The gradient radius of 624 means the rim reaches only 0.83 of the colour ramp.
    p.scale(1, 380.0 / 1040.0);
    QRadialGradient cushion(QPointF(0, 0), 0.6 * 1040);
    cushion.setColorAt(0, QColor(0xFF, 0xF4, 0xEA));
    cushion.setColorAt(1, QColor(0xF5, 0xDC, 0xC8));
    p.setBrush(cushion);
    p.drawEllipse(QPointF(0, 19 * 1040.0 / 380.0), 520, 520);
    p.restore();
    // The lip is a band between two curves 50 apart at the ends and 60 apart at the middle control
    // point, drawn over the rim's front.
    QPainterPath lip(QPointF(108, 930));
    lip.quadTo(QPointF(768, 1340), QPointF(1428, 930));
    lip.lineTo(QPointF(1428, 980));
    lip.quadTo(QPointF(768, 1400), QPointF(108, 980));
    lip.closeSubpath();
    p.setBrush(QColor(0xC4, 0x77, 0x5A));
    p.drawPath(lip);
    p.restore();
}
