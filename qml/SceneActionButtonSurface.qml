import QtQuick

// The white round surface of the room's action buttons; it shrinks while pressed and grows a
// little while hovered.
Rectangle {
    id: surface

    property bool pressed: false
    property bool hovered: false

    radius: height / 2
    color: "white"
    scale: pressed ? 0.9733 : (hovered ? 1.02 : 1.0)

    Behavior on scale {
        NumberAnimation {
            duration: surface.pressed ? 70 : 180
            easing.type: surface.pressed ? Easing.OutCubic : Easing.OutBack
        }
    }
}
