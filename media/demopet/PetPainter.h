#pragma once

#include <QPainter>
#include <QPointF>

// A simple cartoon pet drawn with QPainter on a 256 x 256 canvas, seen from the side and facing
// right, standing on the ground line y = 232. Every numeric member can be interpolated, so clips
// are made by blending a few key poses over time.
struct PetPose
{
    // Body ellipse.
    double bodyX = 128, bodyY = 158, bodyRx = 62, bodyRy = 34, bodyAngle = 0;
    // Head circle.
    double headX = 185, headY = 102, headR = 38;
    // 0: the face looks at the viewer, 1: it looks to the right (walking).
    double yaw = 0;
    double eyeOpen = 1;
    // Pupil offset as a direction (unit vector scaled 0..1).
    double lookX = 0, lookY = 0;
    double mouthOpen = 0;
    double tailAngle = 0; // wag in degrees
    // Legs: hip points and feet (near and far leg of each pair).
    double frontHipX = 163, frontHipY = 168, backHipX = 92, backHipY = 168;
    double frontNearX = 168, frontNearY = 230, frontFarX = 156, frontFarY = 230;
    double backNearX = 96, backNearY = 230, backFarX = 84, backFarY = 230;
    // Whole-figure transforms.
    double opacity = 1, scale = 1, roll = 0, shiftX = 0, shiftY = 0;
    // Props (0 hidden, 1 shown).
    double bowl = 0, bed = 0, zzz = 0, zPhase = 0, frisbee = 0, frisbeeX = 0, frisbeeY = 0;
    // Build: 0 the demo cat (pointed ears, tabby stripes), 1 a dog (floppy ears, plain coat).
    double dog = 0;
    // 1: seen from behind (no face), for the photo guides.
    double fromBehind = 0;
};

PetPose lerp(const PetPose &a, const PetPose &b, double t);

namespace poses {
PetPose standing();
PetPose sitting();
PetPose lying();
PetPose bowing();
PetPose reaching();
PetPose carried();
} // namespace poses

// Draws the pet (and its props) into a painter whose device is 256 x 256 logical pixels.
void paintPet(QPainter &painter, const PetPose &pose);

// The pet bed of the home room (the same shapes and colours as the room's own picture), filling
// `box` the way the room's square picture fills its frame.
void paintRoomBed(QPainter &painter, const QRectF &box);
