// The segmented choice: equal segments on a tinted track; the chosen one sits on a raised
// capsule that slides to the segment picked. Reports a pick only through `picked`.
import QtQuick
import ".."

Rectangle {
    id: seg
    property var choices: []
    property int chosen: -1
    signal picked(int index)
    implicitHeight: 30
    implicitWidth: 360
    radius: 9
    color: shell.theme.wash
    readonly property real cell: (width - 4 - 2 * Math.max(0, choices.length - 1)) / Math.max(1, choices.length)

    Rectangle {
        visible: seg.chosen >= 0 && seg.chosen < seg.choices.length
        x: 2 + seg.chosen * (seg.cell + 2)
        y: 2
        width: seg.cell
        height: 26
        radius: 7
        color: shell.theme.segmentFill
        Behavior on x {
            enabled: !shell.still
            SpringAnimation { spring: 4; damping: 0.4 }
        }
    }
    Row {
        x: 2
        y: 2
        spacing: 2
        Repeater {
            model: seg.choices
            Item {
                required property int index
                required property string modelData
                width: seg.cell
                height: 26
                Accessible.role: Accessible.Button
                Accessible.name: modelData
                Accessible.checked: index === seg.chosen
                Text {
                    anchors.fill: parent
                    anchors.leftMargin: 6
                    anchors.rightMargin: 6
                    text: parent.modelData
                    elide: Text.ElideRight
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 13
                    font.weight: parent.index === seg.chosen ? Font.DemiBold : Font.Normal
                    color: shell.theme.ink
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: seg.picked(parent.index)
                }
            }
        }
    }
    // The arrow keys move the choice along, as a click on the next segment does.
    KeyFocus {
        onStepped: (by) => {
            const next = Math.max(0, Math.min(seg.choices.length - 1, seg.chosen + by))
            if (next !== seg.chosen) seg.picked(next)
        }
    }
}
