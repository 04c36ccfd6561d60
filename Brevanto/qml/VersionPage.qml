// A drawn document page, the sample's stand-in for a picture: a title bar, a bar chart and
// `lines` text lines (at most 6), on paper with a soft shadow.
import QtQuick
import Brevanto.Look

Item {
    id: page
    property int lines: 6
    readonly property var bars: [38, 52, 44, 70, 58, 82, 64]
    readonly property var widths: [92, 78, 86, 64, 90, 72]
    readonly property real inner: width - 36
    Accessible.ignored: true

    SoftShadow {
        x: -13
        y: -13 + 10
        width: page.width + 26
        height: page.height + 26
        blur: 13
        radius: 10
        color: shell.theme.frostShadow
    }
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: shell.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
        border.width: 0.5
        border.color: shell.theme.hairline
    }
    Column {
        x: 18
        y: 18
        width: page.inner
        Rectangle {
            width: page.inner * 0.55
            height: 12
            radius: 3
            color: Qt.rgba(shell.theme.ink.r, shell.theme.ink.g, shell.theme.ink.b, 0.8)
        }
        Item { width: 1; height: 20 }
        Row {
            id: chart
            width: page.inner
            height: 64
            spacing: 7
            readonly property real barWidth: (width - 6 * spacing) / 7
            Repeater {
                model: page.bars
                Item {
                    required property var modelData
                    width: chart.barWidth
                    height: 64
                    // Only the top corners are round: the rounded bar runs on below the clip.
                    Item {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: modelData * 64 / 100
                        clip: true
                        Rectangle {
                            width: parent.width
                            height: parent.height + 4
                            radius: 4
                            color: Qt.rgba(shell.theme.accent.r, shell.theme.accent.g, shell.theme.accent.b, 0.75)
                        }
                    }
                }
            }
        }
        Item { width: 1; height: 14 }
        Repeater {
            model: Math.max(0, Math.min(page.lines, 6))
            Item {
                required property int index
                width: page.inner
                height: 7 + 9
                Rectangle {
                    width: page.widths[index] * page.inner / 100
                    height: 7
                    radius: 3.5
                    color: index === 1 ? shell.theme.accentWash : shell.theme.wash
                }
            }
        }
    }
}
