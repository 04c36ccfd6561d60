// After a tidy: the offer to make one rule per new folder, so that new files of the same kind
// landing in the tidied folder are proposed for the same folders.
import QtQuick
import QtQuick.Layouts
import ".."
import "../search"

Item {
    id: root
    property QtObject model
    // Drawn alone (a render): padded 20 points, 480 points wide.
    property bool padded: false
    readonly property var v: model ? model.view : ({})
    implicitWidth: padded ? 480 : 440
    implicitHeight: card.height + (padded ? 40 : 0)

    RulesCard {
        id: card
        x: root.padded ? 20 : 0
        y: root.padded ? 20 : 0
        width: root.width - (root.padded ? 40 : 0)
        height: content.implicitHeight + 28
        ColumnLayout {
            id: content
            x: 14
            y: 14
            width: parent.width - 28
            spacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                SearchSymbol { size: 14; symbol: "sparkles"; color: shell.theme.accentInk }
                Text {
                    Layout.fillWidth: true
                    text: root.v.title || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 13
                    font.weight: Font.DemiBold
                    color: shell.theme.ink
                }
                BoardButton {
                    visible: root.v.made !== true
                    text: root.v.buttonTitle || ""
                    kind: "blue"
                    onClicked: root.model.make()
                }
            }
            Text {
                visible: root.v.made !== true
                Layout.fillWidth: true
                text: root.v.explanation || ""
                wrapMode: Text.Wrap
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
            Flow {
                visible: root.v.made !== true
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 6
                Repeater {
                    model: root.v.groups || []
                    Rectangle {
                        required property string modelData
                        height: 26
                        width: chip.implicitWidth + 20
                        radius: 13
                        color: shell.theme.accentWash
                        Row {
                            id: chip
                            anchors.centerIn: parent
                            spacing: 4
                            SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 13; symbol: "folder"; color: shell.theme.accentInk }
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: parent.parent.modelData
                                font.pixelSize: 12
                                font.weight: Font.Medium
                                color: shell.theme.accentInk
                            }
                        }
                    }
                }
            }
        }
    }
}
