// The activity page's kind filter: four chips on a washed capsule; one raised capsule slides
// to the chosen chip. `chips` are the adapter's ({label, kind, chosen}).
import QtQuick

Rectangle {
    id: bar
    property var chips: []
    signal picked(string kind)
    readonly property int chosenIndex: {
        for (let i = 0; i < chips.length; ++i)
            if (chips[i].chosen) return i
        return 0
    }

    implicitWidth: row.implicitWidth + 6
    implicitHeight: 32
    radius: height / 2
    color: shell.theme.wash
    Accessible.role: Accessible.PageTabList
    Accessible.name: "Show"

    // The raised capsule behind the chosen chip.
    Rectangle {
        id: highlight
        readonly property Item under: repeater.count > bar.chosenIndex ? repeater.itemAt(bar.chosenIndex) : null
        x: 3 + (under ? under.x : 0)
        y: 3
        width: under ? under.width : 0
        height: 26
        radius: 13
        color: shell.theme.sheen
        Behavior on x { enabled: !shell.still; SpringAnimation { spring: 4; damping: 0.5 } }
        Behavior on width { enabled: !shell.still; SpringAnimation { spring: 4; damping: 0.5 } }
        Rectangle {
            z: -1
            anchors.fill: parent
            anchors.topMargin: 1
            anchors.bottomMargin: -1
            radius: parent.radius
            color: shell.theme.frostShadow
        }
    }

    Row {
        id: row
        x: 3
        y: 3
        spacing: 2
        Repeater {
            id: repeater
            model: bar.chips
            Item {
                required property var modelData
                objectName: "chip-" + modelData.label
                width: label.implicitWidth + 24
                height: 26
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.label
                Accessible.selected: modelData.chosen
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: modelData.label
                    font.pixelSize: 13
                    font.weight: modelData.chosen ? Font.DemiBold : Font.Normal
                    color: modelData.chosen ? shell.theme.ink : shell.theme.inkSoft
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: bar.picked(modelData.kind)
                }
            }
        }
    }
}
