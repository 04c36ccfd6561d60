// A segmented choice: equal segments on a washed track; the chosen one on a raised highlight
// that slides to the next choice. `selection` is the chosen value; a value that matches no
// choice marks none.
import QtQuick
import ".." as App

Rectangle {
    id: control
    property int selection: 0
    property var choices: []  // [{value, title}]
    property string label: ""
    signal chosen(int value)

    readonly property int index: {
        for (var i = 0; i < choices.length; ++i)
            if (choices[i].value === selection) return i
        return -1
    }
    readonly property real segmentWidth: choices.length > 0 ? (width - 4 - 2 * (choices.length - 1)) / choices.length : 0

    implicitHeight: 30
    implicitWidth: 300
    radius: 9
    color: shell.theme.boardQuietFill
    Accessible.role: Accessible.PageTabList
    Accessible.name: label

    Rectangle {
        id: highlight
        visible: control.index >= 0
        y: 2
        height: 26
        width: control.segmentWidth
        x: 2 + Math.max(0, control.index) * (control.segmentWidth + 2)
        radius: 7
        color: shell.theme.boardChosenFill
        border.width: 0.5
        border.color: Qt.rgba(0, 0, 0, 0.08)
        Behavior on x { enabled: !shell.still; SpringAnimation { spring: 6; damping: 0.5; epsilon: 0.25 } }
    }
    Row {
        x: 2
        y: 2
        spacing: 2
        Repeater {
            model: control.choices
            delegate: Item {
                width: control.segmentWidth
                height: 26
                Accessible.role: Accessible.PageTab
                Accessible.name: modelData.title
                Accessible.selected: index === control.index
                Text {
                    anchors.centerIn: parent
                    text: modelData.title
                    font.pixelSize: 12
                    font.weight: index === control.index ? Font.DemiBold : Font.Normal
                    color: shell.theme.boardInk
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: control.enabled
                    onClicked: control.chosen(modelData.value)
                }
            }
        }
    }
    // The arrow keys move the choice along, as a click on the next segment does.
    App.KeyFocus {
        onStepped: (by) => {
            const next = Math.max(0, Math.min(control.choices.length - 1, control.index + by))
            if (next !== control.index && next >= 0) control.chosen(control.choices[next].value)
        }
    }
}
