// The disk as one bar: a segment per category in its colour, 2 pt apart, at least 2 pt each, on
// a faint track whose uncovered rest is the free space. `bar` comes from the section's face.
import QtQuick

Item {
    id: diskBar
    property var bar: ({ segments: [], label: "Measuring" })
    implicitHeight: 22
    Accessible.role: Accessible.Graphic
    Accessible.name: bar.label
    readonly property real gaps: 2 * Math.max(bar.segments.length - 1, 0)

    Rectangle {
        id: track
        anchors.fill: parent
        radius: 7
        color: shell.theme.wash
        clip: true
        Row {
            spacing: 2
            height: parent.height
            Repeater {
                model: diskBar.bar.segments
                Rectangle {
                    required property var modelData
                    height: track.height
                    width: Math.max(modelData.share * (diskBar.width - diskBar.gaps), 2)
                    color: modelData.colour
                    Behavior on width { enabled: !shell.reduceMotion && !shell.still; SpringAnimation { spring: 3; damping: 1 } }
                }
            }
        }
    }
}
