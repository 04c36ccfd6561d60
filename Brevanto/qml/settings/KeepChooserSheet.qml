// "Choose…" of the Storage tab: a sheet that walks the drive from its top and marks files and
// folders to keep on this computer. It shows the adapter's `chooser` map and sends every step
// back through `act`; it can go no higher than the drive.
import QtQuick
import QtQuick.Layouts
import Brevanto.Look
import ".."

SheetFrame {
    id: sheet
    property QtObject model
    readonly property var c: model && model.view.chooser ? model.view.chooser : ({})
    implicitWidth: 520
    onCancelled: model.act("cancel", "")
    onAccepted: if (c.canKeep === true) model.act("keep", "")

    Text {
        objectName: "chooserTitle"
        Layout.fillWidth: true
        text: sheet.c.title || ""
        font.pixelSize: 15
        font.weight: Font.DemiBold
        color: shell.theme.ink
    }
    Text {
        Layout.topMargin: 6
        Layout.fillWidth: true
        text: sheet.c.message || ""
        wrapMode: Text.Wrap
        font.pixelSize: 12
        color: shell.theme.inkSoft
    }
    RowLayout {
        Layout.topMargin: 12
        Layout.fillWidth: true
        spacing: 8
        Rectangle {
            objectName: "chooserUp"
            function click() { if (enabled) sheet.model.act("up", "") }
            enabled: sheet.c.canGoUp === true
            opacity: enabled ? 1 : 0.35
            implicitWidth: 26
            implicitHeight: 26
            radius: 7
            color: upHover.hovered && enabled ? shell.theme.wash : "transparent"
            Accessible.role: Accessible.Button
            Accessible.name: "Up"
            SymbolIcon { anchors.centerIn: parent; width: 14; height: 14; symbol: "go-up"; color: shell.theme.ink }
            HoverHandler { id: upHover }
            TapHandler { onTapped: parent.click() }
        }
        Text {
            objectName: "chooserTrail"
            Layout.fillWidth: true
            text: (sheet.c.trail || []).join(" \u203A ")
            elide: Text.ElideMiddle
            font.pixelSize: 12
            font.weight: Font.Medium
            color: shell.theme.ink
        }
    }
    Rectangle {
        Layout.topMargin: 8
        Layout.fillWidth: true
        implicitHeight: 260
        radius: 10
        color: shell.theme.fieldFill
        border.width: 1
        border.color: shell.theme.fieldEdge
        clip: true
        Text {
            objectName: "chooserProblem"
            visible: text !== ""
            anchors.centerIn: parent
            width: parent.width - 40
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: sheet.c.problem || ((sheet.c.entries || []).length === 0 ? "This folder is empty." : "")
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }
        ListView {
            id: list
            objectName: "chooserList"
            anchors.fill: parent
            anchors.margins: 4
            model: sheet.c.entries || []
            boundsBehavior: Flickable.StopAtBounds
            delegate: Rectangle {
                id: entryRow
                required property var modelData
                required property int index
                objectName: "entry:" + modelData.name
                // A click marks the item; a folder's arrow (or a double click) opens it.
                function click() { sheet.model.act("toggle", modelData.name) }
                function openFolder() { if (modelData.folder) sheet.model.act("open", modelData.name) }
                width: ListView.view.width
                height: 28
                radius: 6
                color: modelData.marked ? shell.theme.accentWash
                                        : rowHover.hovered ? shell.theme.wash : "transparent"
                Accessible.role: Accessible.CheckBox
                Accessible.name: modelData.name
                Accessible.checked: modelData.marked === true
                CheckBox {
                    id: mark
                    x: 8
                    anchors.verticalCenter: parent.verticalCenter
                    mark: entryRow.modelData.marked ? "on" : "off"
                    label: entryRow.modelData.name
                    onToggled: entryRow.click()
                }
                SymbolIcon {
                    id: kindIcon
                    x: 32
                    anchors.verticalCenter: parent.verticalCenter
                    width: 15
                    height: 15
                    symbol: entryRow.modelData.folder ? "folder" : "text-x-generic"
                    color: entryRow.modelData.folder ? shell.theme.accent : shell.theme.inkSoft
                }
                Text {
                    x: 54
                    width: parent.width - x - 34
                    anchors.verticalCenter: parent.verticalCenter
                    text: entryRow.modelData.name
                    elide: Text.ElideMiddle
                    font.pixelSize: 13
                    color: shell.theme.ink
                }
                Rectangle {
                    objectName: "open:" + entryRow.modelData.name
                    function click() { entryRow.openFolder() }
                    visible: entryRow.modelData.folder === true
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    width: 24
                    height: 22
                    radius: 5
                    color: openHover.hovered ? shell.theme.wash : "transparent"
                    Accessible.role: Accessible.Button
                    Accessible.name: "Open " + entryRow.modelData.name
                    SymbolIcon { anchors.centerIn: parent; width: 11; height: 11; symbol: "chevron.right"; color: shell.theme.inkSoft }
                    HoverHandler { id: openHover }
                    TapHandler { onTapped: parent.click() }
                }
                HoverHandler { id: rowHover }
                TapHandler {
                    onTapped: entryRow.click()
                    onDoubleTapped: entryRow.openFolder()
                }
            }
        }
    }
    RowLayout {
        Layout.topMargin: 14
        Layout.fillWidth: true
        spacing: 8
        Text {
            objectName: "chooserCount"
            Layout.fillWidth: true
            text: sheet.c.count || ""
            font.pixelSize: 12
            color: shell.theme.inkSoft
        }
        BoardButton {
            objectName: "chooserCancel"
            text: "Cancel"
            kind: "quiet"
            buttonHeight: 28
            padding: 16
            onClicked: sheet.model.act("cancel", "")
        }
        BoardButton {
            objectName: "chooserKeep"
            text: "Keep on This Computer"
            buttonHeight: 28
            padding: 16
            enabled: sheet.c.canKeep === true
            onClicked: sheet.model.act("keep", "")
        }
    }
}
