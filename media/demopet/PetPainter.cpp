#include "PetPainter.h"

#include <QPainterPath>

#include <cmath>

namespace {

constexpr double Pi = 3.14159265358979323846;

const QColor Fur(240, 160, 64);
const QColor FurDark(205, 125, 45);
const QColor Belly(252, 222, 170);
const QColor Outline(90, 58, 26);
const QColor EarInner(250, 170, 170);
const QColor Nose(220, 90, 110);

#define PET_POSE_FIELDS(X)                                                                         \
    X(bodyX) X(bodyY) X(bodyRx) X(bodyRy) X(bodyAngle) X(headX) X(headY) X(headR) X(yaw)         \
    X(eyeOpen) X(lookX) X(lookY) X(mouthOpen) X(tailAngle) X(frontHipX) X(frontHipY)              \
    X(backHipX) X(backHipY) X(frontNearX) X(frontNearY) X(frontFarX) X(frontFarY) X(backNearX)    \
    X(backNearY) X(backFarX) X(backFarY) X(opacity) X(scale) X(roll) X(shiftX) X(shiftY) X(bowl)  \
    X(bed) X(zzz) X(zPhase) X(frisbee) X(frisbeeX) X(frisbeeY)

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
    const QPointF base(s.bodyX - std::cos(a) * s.bodyRx * 0.92, s.bodyY - std::sin(a) * s.bodyRx * 0.92 - 6);
    const double wag = s.tailAngle * Pi / 180.0;
    const QPointF tip = base + QPointF(-30 + 22 * std::sin(wag), -52 + 8 * std::cos(wag));
    QPainterPath path(base);
    path.cubicTo(base + QPointF(-28, 6), tip + QPointF(-18, 22), tip);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Outline, 17, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
    p.setPen(QPen(FurDark, 11, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(path);
}

void eye(QPainter &p, QPointF centre, double r, double width, const PetPose &s)
{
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
    p.drawEllipse(centre, r * width, r * 1.15 * s.eyeOpen);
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
    // Ears.
    for (int side : {-1, 1}) {
        const double ex = hx + side * R * (0.55 - 0.25 * s.yaw) - 0.15 * R * s.yaw;
        QPolygonF ear{QPointF(ex - 0.38 * R, hy - 0.55 * R), QPointF(ex + 0.05 * side * R, hy - 1.45 * R),
                      QPointF(ex + 0.42 * R, hy - 0.5 * R)};
        p.setPen(QPen(Outline, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Fur);
        p.drawPolygon(ear);
        QPolygonF inner{QPointF(ex - 0.2 * R, hy - 0.62 * R), QPointF(ex + 0.04 * side * R, hy - 1.2 * R),
                        QPointF(ex + 0.24 * R, hy - 0.6 * R)};
        p.setPen(Qt::NoPen);
        p.setBrush(EarInner);
        p.drawPolygon(inner);
    }
    p.setPen(QPen(Outline, 3));
    p.setBrush(Fur);
    p.drawEllipse(QPointF(hx, hy), R * 1.05, R);
    // Muzzle.
    const double mx = hx + R * 0.62 * s.yaw;
    p.setPen(Qt::NoPen);
    p.setBrush(Belly);
    p.drawEllipse(QPointF(mx, hy + 0.35 * R), R * (0.5 - 0.1 * s.yaw), R * 0.36);
    // Eyes.
    const double er = 0.2 * R;
    if (s.yaw < 0.75)
        eye(p, QPointF(hx + R * (-0.4 + 0.55 * s.yaw), hy - 0.08 * R), er, 1.0 - 0.8 * s.yaw, s);
    eye(p, QPointF(hx + R * (0.4 + 0.12 * s.yaw), hy - 0.08 * R), er, 1.0 - 0.25 * s.yaw, s);
    // Nose and mouth.
    const QPointF nose(hx + R * (0.0 + 0.9 * s.yaw), hy + 0.22 * R);
    p.setBrush(Nose);
    p.setPen(QPen(Outline, 1.5));
    p.drawEllipse(nose, R * 0.12, R * 0.08);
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

void drawZ(QPainter &p, QPointF at, double size)
{
    p.setPen(QPen(QColor(90, 110, 200), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPolygonF z{at, at + QPointF(size, 0), at + QPointF(0, size), at + QPointF(size, size)};
    p.drawPolyline(z);
}

} // namespace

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

    if (s.bed > 0.01) {
        p.setOpacity(std::clamp(s.opacity * s.bed, 0.0, 1.0));
        p.setPen(QPen(QColor(80, 60, 120), 3));
        p.setBrush(QColor(150, 120, 210));
        p.drawEllipse(QPointF(128, 224), 110, 22);
        p.setBrush(QColor(190, 170, 235));
        p.drawEllipse(QPointF(128, 221), 90, 14);
        p.setOpacity(std::clamp(s.opacity, 0.0, 1.0));
    }

    // Whole-figure transform: scale about the ground point, then roll about the body centre.
    p.translate(s.shiftX, s.shiftY);
    p.translate(128, 236);
    p.scale(s.scale, s.scale);
    p.translate(-128, -236);
    p.translate(s.bodyX, s.bodyY);
    p.rotate(s.roll);
    p.translate(-s.bodyX, -s.bodyY);

    leg(p, s.frontHipX - 6, s.frontHipY, s.frontFarX, s.frontFarY, FurDark);
    leg(p, s.backHipX - 6, s.backHipY, s.backFarX, s.backFarY, FurDark);
    tail(p, s);

    p.save();
    p.translate(s.bodyX, s.bodyY);
    p.rotate(s.bodyAngle);
    p.setPen(QPen(Outline, 3));
    p.setBrush(Fur);
    p.drawEllipse(QPointF(0, 0), s.bodyRx, s.bodyRy);
    p.setPen(Qt::NoPen);
    p.setBrush(Belly);
    p.drawEllipse(QPointF(s.bodyRx * 0.15, s.bodyRy * 0.45), s.bodyRx * 0.6, s.bodyRy * 0.4);
    // Stripes.
    p.setPen(QPen(FurDark, 5, Qt::SolidLine, Qt::RoundCap));
    for (int i = -1; i <= 1; ++i)
        p.drawLine(QPointF(i * s.bodyRx * 0.3, -s.bodyRy * 0.95), QPointF(i * s.bodyRx * 0.3 + 4, -s.bodyRy * 0.5));
    p.restore();

    leg(p, s.frontHipX, s.frontHipY, s.frontNearX, s.frontNearY, Fur);
    leg(p, s.backHipX, s.backHipY, s.backNearX, s.backNearY, Fur);
    head(p, s);

    if (s.frisbee > 0.01) {
        p.setPen(QPen(QColor(120, 20, 20), 3));
        p.setBrush(QColor(230, 50, 50));
        p.drawEllipse(QPointF(s.frisbeeX, s.frisbeeY), 26, 9);
    }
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
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < 3; ++i) {
            const double phase = std::fmod(s.zPhase + i / 3.0, 1.0);
            p.setOpacity(std::clamp(s.zzz * std::sin(phase * Pi), 0.0, 1.0));
            drawZ(p, QPointF(s.headX + 20 + phase * 30, s.headY - 40 - phase * 60), 10 + phase * 8);
        }
        p.restore();
    }
}
