import QtQuick
import Qt5Compat.GraphicalEffects

// The share card's diagonal gradient within its rounded shape (`source`), for ShaderEffectLoader,
// which loads it by its address.
LinearGradient {
    start: Qt.point(0, 0)
    end: Qt.point(width, height)
    gradient: Gradient {
        GradientStop { position: 0; color: "#FFF0F1" }
        GradientStop { position: 1; color: "#EAF8FF" }
    }
}
