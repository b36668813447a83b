import QtQuick

// Hosts one page that slides in over the room scene: active, it sits at its place, opaque and
// enabled; inactive, it is moved toward its edge and transparent, and becomes invisible only
// once its animations have stopped.
Item {
    id: transition

    enum Edge { Right, Left, Top, Bottom }

    property bool active: false
    property real distance: 0
    property int edge: ScenePanelTransition.Right
    property int duration: 240
    default property alias content: host.data

    readonly property real travel: distance > 0 ? distance
                                   : (edge === ScenePanelTransition.Top || edge === ScenePanelTransition.Bottom
                                      ? height : width)
    readonly property bool animating: xAnimation.running || yAnimation.running || opacityAnimation.running
    property bool initialized: false

    z: active ? 2 : (host.visible ? 3 : 1)

    Item {
        id: host
        width: transition.width
        height: transition.height
        enabled: transition.active
        visible: transition.active || transition.animating
        opacity: transition.active ? 1 : 0
        x: transition.active ? 0
           : transition.edge === ScenePanelTransition.Right ? transition.travel
           : transition.edge === ScenePanelTransition.Left ? -transition.travel : 0
        y: transition.active ? 0
           : transition.edge === ScenePanelTransition.Bottom ? transition.travel
           : transition.edge === ScenePanelTransition.Top ? -transition.travel : 0

        Behavior on x {
            enabled: transition.initialized
            NumberAnimation {
                id: xAnimation
                duration: transition.duration
                easing.type: transition.active ? Easing.OutCubic : Easing.InCubic
            }
        }
        Behavior on y {
            enabled: transition.initialized
            NumberAnimation {
                id: yAnimation
                duration: transition.duration
                easing.type: transition.active ? Easing.OutCubic : Easing.InCubic
            }
        }
        Behavior on opacity {
            enabled: transition.initialized
            NumberAnimation {
                id: opacityAnimation
                duration: transition.duration
                easing.type: transition.active ? Easing.OutCubic : Easing.InCubic
            }
        }
    }

    Component.onCompleted: initialized = true
}
