// The duplicate files: one set per copy that stays, its copies with tick boxes and their
// states, the kept copy last; 40 sets at a time.
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: twinsPage
    property var page: ({ sets: [] })
    property var model
    spacing: 0

    SpaceCard {
        Layout.fillWidth: true
        Layout.topMargin: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 12
            Rectangle {
                width: 32; height: 32; radius: 9; color: shell.theme.accentWash
                SpaceSymbol { anchors.centerIn: parent; width: 16; height: 16; name: "square.on.square"; color: shell.theme.accentInk }
            }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text { text: twinsPage.page.title || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                Text { text: twinsPage.page.explain || ""; font.pixelSize: 12; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            }
            BoardButton {
                visible: twinsPage.page.button !== undefined
                kind: "blue"; buttonHeight: 30; padding: 16; radius: 15
                text: twinsPage.page.button ? twinsPage.page.button.text : ""
                enabled: twinsPage.page.button ? twinsPage.page.button.enabled : false
                onClicked: twinsPage.model.freeDuplicates()
            }
        }
    }

    SpaceCard {
        visible: (twinsPage.page.sets || []).length > 0
        Layout.fillWidth: true
        Layout.topMargin: 14
        Item { implicitHeight: 4 }
        Repeater {
            model: twinsPage.page.sets || []
            ColumnLayout {
                id: set
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: set.index > 0; inset: 14 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.minimumHeight: 50
                    spacing: 12
                    Rectangle {
                        width: 28; height: 28; radius: 8; color: shell.theme.accentWash
                        SpaceSymbol { anchors.centerIn: parent; width: 14; height: 14; name: set.modelData.symbol || "doc"; color: shell.theme.accentInk }
                    }
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Text { text: set.modelData.name; font.pixelSize: 12; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
                        Text { text: set.modelData.count; font.pixelSize: 11; color: shell.theme.inkSoft }
                    }
                    Text { text: set.modelData.size; font.pixelSize: 12; font.weight: Font.DemiBold; color: shell.theme.ink; horizontalAlignment: Text.AlignRight; Layout.minimumWidth: 64 }
                }
                Repeater {
                    model: set.modelData.copies
                    Item {
                        id: copyRow
                        required property var modelData
                        Layout.fillWidth: true
                        implicitHeight: 34
                    RowLayout {
                        readonly property var modelData: copyRow.modelData
                        x: 56
                        width: copyRow.width - 70
                        height: copyRow.height
                        spacing: 10
                        CheckBox {
                            mark: modelData.mark
                            label: modelData.short
                            enabled: modelData.enabled
                            onToggled: (value) => twinsPage.model.chooseItem(modelData.path, value)
                        }
                        Text { text: modelData.short; font.pixelSize: 12; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
                        Text { visible: modelData.state === "text"; text: modelData.stateText; font.pixelSize: 12; color: shell.theme.inkSoft }
                        SmallSpinner { visible: modelData.state === "busy"; size: 12 }
                        SpaceSymbol {
                            visible: modelData.state === "done" || modelData.state === "failed"
                            name: modelData.state === "done" ? "checkmark.circle.fill" : "exclamationmark.triangle.fill"
                            color: modelData.state === "done" ? "#34C759" : "#FF9F0A"
                            Layout.preferredWidth: 13; Layout.preferredHeight: 13
                        }
                    }
                    RowMenu {
                        anchors.fill: parent
                        entries: copyRow.modelData.path.startsWith("/") ? [{ text: "Show in File Manager", path: copyRow.modelData.path }] : []
                        onPicked: (path) => twinsPage.model.reveal(path)
                    }
                    }
                }
                Item {
                    Layout.fillWidth: true
                    Layout.bottomMargin: 6
                    implicitHeight: 34
                    RowLayout {
                        x: 56
                        width: parent.width - 70
                        height: parent.height
                        spacing: 10
                        CheckBox { mark: "off"; label: "Kept"; enabled: false }
                        Text { text: set.modelData.keptShort; font.pixelSize: 12; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
                        GainPill { text: "Kept" }
                    }
                    RowMenu {
                        anchors.fill: parent
                        entries: set.modelData.kept.startsWith("/") ? [{ text: "Show in File Manager", path: set.modelData.kept }] : []
                        onPicked: (path) => twinsPage.model.reveal(path)
                    }
                }
            }
        }
        Divider { visible: twinsPage.page.more !== undefined; inset: 14 }
        Item {
            visible: twinsPage.page.more !== undefined
            Layout.fillWidth: true
            implicitHeight: 38
            Text { anchors.verticalCenter: parent.verticalCenter; x: 56; text: twinsPage.page.more || ""; font.pixelSize: 12; color: shell.theme.accentInk }
            MouseArea { anchors.fill: parent; onClicked: twinsPage.model.showMoreTwins() }
        }
        Item { implicitHeight: 4 }
    }

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 12
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        spacing: 5
        SpaceSymbol { name: "lock.fill"; color: shell.theme.inkSoft; Layout.preferredWidth: 10; Layout.preferredHeight: 10 }
        Text { text: twinsPage.page.note || ""; font.pixelSize: 11; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
    }
}
