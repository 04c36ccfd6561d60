// The settings' "Updates" section: the version with the last check and the check button, and
// the two automatic switches. Every text and state comes from the section model.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look

Item {
    id: root
    property string versionLine: ""
    property string statusLine: ""
    property string checkButton: "Check for Updates…"
    property string autoCheckTitle: ""
    property string autoDownloadTitle: ""
    property string autoDownloadDetail: ""
    property bool checkAutomatically: false
    property bool downloadAutomatically: false
    property bool autoCheckEnabled: true
    property bool autoDownloadEnabled: false
    // The third line's switch, where the app would install an update itself; an installed
    // copy's line only says who installs updates.
    property bool selfUpdate: true
    signal checkRequested()
    signal checkAutomaticallyToggled(bool on)
    signal downloadAutomaticallyToggled(bool on)

    // Its own width when drawn alone; a layout works out its implicit width from its rows
    // instead, so the rows sit in one that fills this item.
    implicitWidth: 520
    implicitHeight: rows.implicitHeight

    component Line: RowLayout {
        id: line
        property string title
        property string detail
        property color tile
        // The desktop's symbolic icon drawn in white on the tile, as the other settings rows.
        property string icon
        default property alias control: slot.data
        Layout.fillWidth: true
        spacing: 10
        Rectangle {
            implicitWidth: 26
            implicitHeight: 26
            radius: 7
            color: line.tile
            SymbolIcon {
                objectName: "updatesIcon:" + line.icon
                anchors.centerIn: parent
                width: 15
                height: 15
                symbol: line.icon
                color: "white"
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2
            Text {
                // Fills the row so that the control sits at its trailing end with or without
                // a detail line.
                Layout.fillWidth: true
                text: line.title
                font.pixelSize: 13
                color: shell.theme.ink
            }
            Text {
                visible: line.detail.length > 0
                Layout.fillWidth: true
                text: line.detail
                wrapMode: Text.WordWrap
                font.pixelSize: 11
                color: shell.theme.inkSoft
            }
        }
        Item {
            id: slot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
        }
    }

    component Switch: Rectangle {
        id: sw
        property bool on: false
        signal toggled(bool on)
        implicitWidth: 38
        implicitHeight: 22
        radius: 11
        opacity: enabled ? 1 : 0.45
        color: on ? shell.theme.accent : shell.theme.wash
        Rectangle {
            width: 18
            height: 18
            radius: 9
            y: 2
            x: sw.on ? sw.width - 20 : 2
            color: "white"
        }
        MouseArea {
            anchors.fill: parent
            onClicked: sw.toggled(!sw.on)
        }
    }

    ColumnLayout {
        id: rows
        width: root.width
        spacing: 8

        Text {
            text: "Updates"
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: shell.theme.inkSoft
        }

        Line {
            title: root.versionLine
            detail: root.statusLine
            tile: "#34C759"
            icon: "software-update-available"
            Rectangle {
                implicitWidth: label.implicitWidth + 24
                implicitHeight: 26
                radius: 8
                color: shell.theme.wash
                Text {
                    id: label
                    anchors.centerIn: parent
                    text: root.checkButton
                    font.pixelSize: 13
                    color: shell.theme.ink
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: root.checkRequested()
                }
            }
        }
        Line {
            title: root.autoCheckTitle
            tile: "#8E8E93"
            icon: "view-refresh"
            Switch {
                enabled: root.autoCheckEnabled
                on: root.checkAutomatically
                onToggled: (on) => root.checkAutomaticallyToggled(on)
            }
        }
        Line {
            title: root.autoDownloadTitle
            detail: root.autoDownloadDetail
            tile: "#8E8E93"
            icon: "folder-download"
            Switch {
                visible: root.selfUpdate
                enabled: root.autoDownloadEnabled
                on: root.downloadAutomatically
                onToggled: (on) => root.downloadAutomaticallyToggled(on)
            }
        }
    }
}
