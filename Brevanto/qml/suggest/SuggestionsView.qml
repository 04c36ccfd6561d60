// The Suggestions section: ideas for better names and tidier folders from the on-device
// model, or the switches that turn them on. On a computer that cannot run the model it says
// so, finds nothing and keeps the switches off limits.
import QtQuick
import QtQuick.Layouts
import ".."
import "../rules"
import "../search"

Item {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property var ideas: v.ideas || ({ names: [], tidies: [] })
    Component.onCompleted: if (model) model.appeared()
    implicitWidth: 720
    implicitHeight: column.implicitHeight

    component Block: Rectangle {
        radius: 12
        color: shell.theme.boardFill
    }
    component Header: Text {
        property real above: 18
        Layout.topMargin: above
        Layout.bottomMargin: 8
        Layout.leftMargin: 4
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: shell.theme.ink
    }
    // An idea's 30-point icon tile.
    component Tile: Rectangle {
        property string symbol: "doc"
        Layout.preferredWidth: 30
        Layout.preferredHeight: 30
        radius: 8
        color: shell.theme.accentWash
        Accessible.ignored: true
        SearchSymbol { anchors.centerIn: parent; size: 12.5; symbol: parent.symbol; color: shell.theme.accentInk }
    }
    component SkipButton: Text {
        property string path
        property string help: ""
        text: "Skip"
        font.pixelSize: 12
        color: shell.theme.inkSoft
        Accessible.role: Accessible.Button
        Accessible.name: "Skip"
        Accessible.description: help
        MouseArea { anchors.fill: parent; onClicked: root.model.skip(parent.path) }
    }
    // A small spinner: an arc that turns, still while rendering a shot.
    component Spinner: Item {
        implicitWidth: 12
        implicitHeight: 12
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: shell.theme.inkSoft
            opacity: 0.6
        }
    }

    ColumnLayout {
        id: column
        x: 18
        width: root.width - 18 - 30
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: 52
            spacing: 8
            Text {
                text: "Suggestions"
                font.pixelSize: 15
                font.weight: Font.DemiBold
                color: shell.theme.ink
            }
            Item { Layout.fillWidth: true }
            Row {
                spacing: 5
                SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 11; symbol: "lock.fill"; color: shell.theme.inkSoft }
                Text {
                    text: "Made on this computer. Nothing leaves it."
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
        }

        Text {
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 2
            text: "Ideas from the on-device model for names and folders. Nothing changes until you say so."
            wrapMode: Text.Wrap
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }

        // The model cannot be used.
        RowLayout {
            visible: (root.v.warning || "") !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 10
            spacing: 6
            SearchSymbol { Layout.alignment: Qt.AlignTop; size: 14; symbol: "exclamationmark.triangle.fill" }
            Text {
                Layout.fillWidth: true
                text: root.v.warning || ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: shell.theme.ink
            }
        }

        // A failure of the last look or rename.
        RowLayout {
            visible: root.ideas.problem !== undefined && root.ideas.problem !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 10
            spacing: 6
            SearchSymbol { Layout.alignment: Qt.AlignTop; size: 14; symbol: "exclamationmark.triangle.fill" }
            Text {
                Layout.fillWidth: true
                text: root.ideas.problem || ""
                wrapMode: Text.Wrap
                font.pixelSize: 12
                color: shell.theme.ink
            }
        }

        // The done banner: what was last changed, with its undo.
        Block {
            visible: root.ideas.done !== undefined && root.ideas.done !== ""
            Layout.fillWidth: true
            Layout.topMargin: 14
            Layout.preferredHeight: 44
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                spacing: 10
                Rectangle {
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                    radius: 8
                    color: shell.theme.brightGreen
                    Accessible.ignored: true
                    Text { anchors.centerIn: parent; text: "\u2713"; color: "white"; font.pixelSize: 11; font.weight: Font.Bold }
                }
                Text {
                    Layout.fillWidth: true
                    text: root.ideas.done || ""
                    elide: Text.ElideMiddle
                    font.pixelSize: 13
                    color: shell.theme.ink
                }
                BoardButton { text: "Undo"; kind: "quiet"; padding: 14; onClicked: root.model.undo() }
                Item {
                    Layout.preferredWidth: 22
                    Layout.preferredHeight: 22
                    Accessible.role: Accessible.Button
                    Accessible.name: "Dismiss"
                    Text { anchors.centerIn: parent; text: "\u2715"; font.pixelSize: 10; font.weight: Font.DemiBold; color: shell.theme.inkSoft }
                    MouseArea { anchors.fill: parent; onClicked: root.model.dismiss() }
                }
            }
        }

        // The ideas area: better names, then folders to tidy.
        Header {
            visible: root.v.showsIdeas === true && root.ideas.names.length > 0
            text: "Better Names"
            above: 18
        }
        Block {
            visible: root.v.showsIdeas === true && root.ideas.names.length > 0
            Layout.fillWidth: true
            Layout.preferredHeight: nameList.implicitHeight
            Column {
                id: nameList
                width: parent.width
                Repeater {
                    model: root.ideas.names
                    Item {
                        id: nameRow
                        required property var modelData
                        required property int index
                        width: nameList.width
                        height: 58
                        // The row's menu ("Show in File Manager"), on a right click.
                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.RightButton
                            onClicked: if ((nameRow.modelData.menu || []).length > 0) root.model.menu(nameRow.modelData.path)
                        }
                        Rectangle {
                            visible: nameRow.index > 0
                            x: 56
                            width: parent.width - 56
                            height: 0.5
                            color: shell.theme.hairline
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            spacing: 12
                            Tile { symbol: nameRow.modelData.isFolder ? "folder" : "doc" }
                            ColumnLayout {
                                Layout.fillWidth: true
                                spacing: 1
                                Accessible.name: nameRow.modelData.accessibility
                                Text {
                                    Layout.fillWidth: true
                                    text: nameRow.modelData.current
                                    font.pixelSize: 11
                                    font.strikeout: true
                                    elide: Text.ElideMiddle
                                    color: shell.theme.inkSoft
                                }
                                RowLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    SparkMark {}
                                    Text {
                                        Layout.fillWidth: true
                                        text: nameRow.modelData.proposed
                                        font.pixelSize: 13
                                        font.weight: Font.Medium
                                        elide: Text.ElideMiddle
                                        color: shell.theme.ink
                                    }
                                }
                            }
                            BoardButton {
                                visible: nameRow.modelData.otherNames
                                text: "Other Names"; kind: "quiet"; padding: 14
                                onClicked: root.model.otherNames(nameRow.modelData.path)
                            }
                            BoardButton {
                                text: "Rename"; kind: "blue"; padding: 14
                                onClicked: root.model.rename(nameRow.modelData.path)
                            }
                            SkipButton { help: "Do not suggest a name for this again."; path: nameRow.modelData.path }
                        }
                    }
                }
            }
        }

        Header {
            visible: root.v.showsIdeas === true && root.ideas.tidies.length > 0
            text: "Tidy a Folder"
            above: root.ideas.tidyHeaderTop || 18
        }
        Repeater {
            model: root.v.showsIdeas === true ? root.ideas.tidies : []
            Block {
                id: tidyBlock
                required property var modelData
                Layout.fillWidth: true
                Layout.bottomMargin: 8
                Layout.preferredHeight: tidyColumn.implicitHeight + 28
                ColumnLayout {
                    id: tidyColumn
                    x: 14
                    y: 14
                    width: parent.width - 28
                    spacing: 12
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Tile { symbol: "folder" }
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 1
                            Text {
                                Layout.fillWidth: true
                                text: tidyBlock.modelData.folder
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                elide: Text.ElideMiddle
                                color: shell.theme.ink
                            }
                            Text {
                                Layout.fillWidth: true
                                text: tidyBlock.modelData.line
                                font.pixelSize: 11
                                elide: Text.ElideRight
                                color: shell.theme.inkSoft
                            }
                        }
                        BoardButton {
                            text: "Review"; kind: "blue"; padding: 14
                            onClicked: root.model.review(tidyBlock.modelData.path)
                        }
                        SkipButton { path: tidyBlock.modelData.path }
                    }
                    Flow {
                        Layout.fillWidth: true
                        Layout.leftMargin: 42
                        spacing: 6
                        Repeater {
                            model: tidyBlock.modelData.chips
                            Rectangle {
                                required property var modelData
                                height: 26
                                width: chipRow.implicitWidth + 20
                                radius: 13
                                color: shell.theme.accentWash
                                Row {
                                    id: chipRow
                                    anchors.centerIn: parent
                                    spacing: 6
                                    SearchSymbol { anchors.verticalCenter: parent.verticalCenter; size: 10.5; symbol: "folder"; color: shell.theme.accentInk }
                                    Text { text: modelData.name; font.pixelSize: 12; font.weight: Font.Medium; color: shell.theme.accentInk }
                                    Text { text: modelData.count; font.pixelSize: 12; color: shell.theme.inkSoft }
                                }
                            }
                        }
                        Text {
                            visible: tidyBlock.modelData.stays !== ""
                            height: 26
                            leftPadding: 4
                            verticalAlignment: Text.AlignVCenter
                            text: tidyBlock.modelData.stays
                            font.pixelSize: 11
                            color: shell.theme.inkSoft
                        }
                    }
                }
            }
        }

        // Below the ideas while a look runs.
        Row {
            visible: root.v.showsIdeas === true && root.ideas.stillLooking === true
            Layout.leftMargin: 4
            Layout.topMargin: 12
            spacing: 8
            Spinner { anchors.verticalCenter: parent.verticalCenter }
            Text { text: "Still looking\u2026"; font.pixelSize: 11; color: shell.theme.inkSoft }
        }

        // The empty block: no idea yet, or a look under way.
        Block {
            visible: root.v.showsIdeas === true && root.ideas.empty !== false
            Layout.fillWidth: true
            Layout.topMargin: 18
            Layout.preferredHeight: empty.implicitHeight + 28
            ColumnLayout {
                id: empty
                x: 14
                y: 14
                width: parent.width - 28
                spacing: 10
                Row {
                    spacing: 10
                    Spinner { visible: root.ideas.looking === true; anchors.verticalCenter: parent.verticalCenter }
                    SparkMark { visible: root.ideas.looking !== true; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        text: root.ideas.emptyTitle || "No ideas right now"
                        font.pixelSize: 13
                        font.weight: Font.Medium
                        color: shell.theme.ink
                    }
                }
                Text {
                    Layout.fillWidth: true
                    text: root.ideas.emptyText || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 12
                    color: shell.theme.inkSoft
                }
                BoardButton {
                    visible: root.ideas.looking !== true
                    text: "Look Again"
                    kind: "quiet"
                    padding: 14
                    enabled: root.v.lookAgainEnabled === true
                    onClicked: root.model.lookAgain()
                }
            }
        }

        // The switch state.
        Text {
            visible: root.v.showsIdeas !== true
            Layout.topMargin: 18
            Layout.bottomMargin: 8
            Layout.leftMargin: 4
            text: "Turn On What You Want"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: shell.theme.ink
        }
        Block {
            visible: root.v.showsIdeas !== true
            Layout.fillWidth: true
            Layout.preferredHeight: switchList.implicitHeight
            Column {
                id: switchList
                width: parent.width
                Repeater {
                    model: root.v.switches || []
                    Item {
                        id: row
                        required property var modelData
                        required property int index
                        width: switchList.width
                        height: Math.max(56, rowTexts.implicitHeight + 20)
                        opacity: root.v.switchesEnabled ? 1 : 0.5
                        Rectangle {
                            visible: row.index > 0
                            x: 52
                            width: parent.width - 52 - 14
                            height: 1
                            color: shell.theme.hairline
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 14
                            anchors.rightMargin: 14
                            spacing: 12
                            Rectangle {
                                Layout.preferredWidth: 26
                                Layout.preferredHeight: 26
                                radius: 7
                                color: ["#8E7CFF", "#FF5FA2", "#34C3E0"][row.index % 3]
                                SearchSymbol { anchors.centerIn: parent; size: 15; symbol: row.modelData.symbol; color: "white" }
                            }
                            ColumnLayout {
                                id: rowTexts
                                Layout.fillWidth: true
                                spacing: 2
                                Text {
                                    text: row.modelData.label
                                    font.pixelSize: 13
                                    color: shell.theme.ink
                                }
                                Text {
                                    Layout.fillWidth: true
                                    text: row.modelData.caption
                                    wrapMode: Text.Wrap
                                    font.pixelSize: 11
                                    color: shell.theme.inkSoft
                                }
                            }
                            RuleSwitch {
                                checked: row.modelData.on
                                label: row.modelData.label
                                enabled: root.v.switchesEnabled === true
                                onToggled: (on) => root.model.setSwitch(row.modelData.key, on)
                            }
                        }
                    }
                }
            }
        }
        Text {
            visible: root.v.showsIdeas !== true
            Layout.fillWidth: true
            Layout.leftMargin: 4
            Layout.rightMargin: 4
            Layout.topMargin: 8
            text: "Everything is off until you turn it on. From the file manager you can always right-click a file or folder in your drive and choose Suggest a Name or Tidy This Folder; that needs none of these."
            wrapMode: Text.Wrap
            lineHeight: 1.1
            font.pixelSize: 11
            color: shell.theme.inkSoft
        }
        Item { Layout.preferredHeight: 26 }
    }
}
