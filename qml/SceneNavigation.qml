import QtQuick
import Pawsel.Application

// The program registers "Pawsel.Application" at run time; the linter cannot see its types.
// qmllint disable unqualified
// qmllint disable signal

// The room's page switcher: a translucent pill with the pet, wallpaper and settings buttons and
// a white disc that moves to the selected one.
Item {
    id: navigation

    property int currentRoute: Navigation.Pet
    readonly property var routes: [Navigation.Pet, Navigation.Wallpaper, Navigation.Settings]
    readonly property int selectedIndex: Math.max(0, routes.indexOf(currentRoute))

    signal routeRequested(int route)

    x: 32
    y: parent ? Math.max(32, (parent.height - 200) / 2 - 18) : 32
    width: 64
    height: 200

    Rectangle {
        anchors.fill: parent
        radius: 34
        color: "#80000000"
    }

    Rectangle {
        objectName: "sceneNavigationSelection"
        x: 4
        y: 4 + navigation.selectedIndex * 68
        width: 56
        height: 56
        radius: 28
        color: "white"
        Behavior on y {
            NumberAnimation { duration: 280; easing.type: Easing.Bezier; easing.bezierCurve: [0.645, 0.045, 0.355, 1.0, 1, 1] }
        }
    }

    Repeater {
        model: [
            { label: "宠物", icon: "qrc:/scene/nav-pet.svg" },
            { label: "壁纸", icon: "qrc:/scene/nav-wallpaper.svg" },
            { label: "设置", icon: "qrc:/scene/nav-settings.svg" }
        ]

        delegate: Item {
            id: button
            required property var modelData
            required property int index
            readonly property bool selected: navigation.selectedIndex === index

            objectName: "sceneNavButton" + index
            x: 4
            y: 4 + index * 68
            width: 56
            height: 56
            scale: selected ? 1.04 : 1.0
            Behavior on scale {
                NumberAnimation { duration: 160; easing.type: Easing.Bezier; easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1] }
            }
            Accessible.role: Accessible.Button
            Accessible.name: modelData.label

            Rectangle {
                anchors.fill: parent
                radius: 28
                color: hover.hovered && !button.selected ? "#1AFFFFFF" : "transparent"
            }
            Column {
                anchors.centerIn: parent
                spacing: 2
                Image {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 22
                    height: 22
                    sourceSize: Qt.size(22, 22)
                    source: button.modelData.icon
                    opacity: button.selected ? 0.0 : 1.0
                }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: button.modelData.label
                    font.pixelSize: 12
                    font.weight: Font.DemiBold
                    color: button.selected ? "#B16F36" : "white"
                    Behavior on color { ColorAnimation { duration: 180 } }
                }
            }
            HoverHandler { id: hover }
            TapHandler { onTapped: navigation.routeRequested(navigation.routes[button.index]) }
        }
    }
}
