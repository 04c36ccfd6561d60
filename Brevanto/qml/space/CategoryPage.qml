// The page of one disk category: its header with the Free button, its clean-up groups with
// their items (or the duplicates entry), the biggest items; System Data's parts; the apps
// section for Apps.
import QtQuick
import QtQuick.Layouts
import ".."

ColumnLayout {
    id: categoryPage
    property var page: ({})
    property var model
    spacing: 0

    // Header (every category but Apps).
    SpaceCard {
        visible: categoryPage.page.apps === undefined
        Layout.fillWidth: true
        Layout.topMargin: 4
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 14
            spacing: 12
            CategoryTile { size: 32; symbol: categoryPage.page.symbol || ""; colour: categoryPage.page.colour || "#8E8E93" }
            ColumnLayout {
                spacing: 2
                Layout.fillWidth: true
                Text { text: categoryPage.page.headerTitle || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; wrapMode: Text.WordWrap; Layout.fillWidth: true }
                Text { text: categoryPage.page.subtitle || ""; font.pixelSize: 12; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
            }
            BoardButton {
                visible: categoryPage.page.free !== undefined
                kind: "blue"; buttonHeight: 30; padding: 16; radius: 15
                text: categoryPage.page.free ? categoryPage.page.free.text : ""
                enabled: categoryPage.page.free ? categoryPage.page.free.enabled : false
                onClicked: categoryPage.model.freeCategory()
            }
        }
    }

    // The groups.
    Repeater {
        model: categoryPage.page.groups || []
        ColumnLayout {
            id: block
            required property var modelData
            Layout.fillWidth: true
            Layout.topMargin: 18
            spacing: 0

            // The duplicates entry.
            Text {
                visible: block.modelData.kind === "duplicates"
                text: "Duplicate Files"
                font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink
                Layout.leftMargin: 4; Layout.bottomMargin: 8
            }
            SpaceCard {
                visible: block.modelData.kind === "duplicates"
                Layout.fillWidth: true
                Item {
                    Layout.fillWidth: true
                    implicitHeight: Math.max(52, twinsRow.implicitHeight + 12)
                    RowLayout {
                        id: twinsRow
                        anchors.fill: parent
                        anchors.leftMargin: 14
                        anchors.rightMargin: 14
                        spacing: 12
                        Rectangle {
                            width: 28; height: 28; radius: 8; color: shell.theme.accentWash
                            SpaceSymbol { anchors.centerIn: parent; width: 14; height: 14; name: "square.on.square"; color: shell.theme.accentInk }
                        }
                        ColumnLayout {
                            spacing: 1
                            Layout.fillWidth: true
                            Text { text: block.modelData.note || ""; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideRight; Layout.fillWidth: true }
                            Text { text: block.modelData.explain || ""; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
                        }
                        Text { text: block.modelData.ticked || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink }
                        SpaceSymbol { name: "chevron.right"; color: shell.theme.inkSoft; Layout.preferredWidth: 10; Layout.preferredHeight: 10 }
                    }
                    MouseArea { anchors.fill: parent; onClicked: categoryPage.model.openTwins() }
                }
            }

            // A group section.
            RowLayout {
                visible: block.modelData.kind === "group"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                Text { text: block.modelData.title || ""; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; Layout.alignment: Qt.AlignBaseline }
                Item { Layout.fillWidth: true }
                Text { text: block.modelData.ticked || ""; font.pixelSize: 12; color: shell.theme.inkSoft; Layout.alignment: Qt.AlignBaseline }
            }
            Text {
                visible: block.modelData.kind === "group"
                text: block.modelData.outcome || ""
                font.pixelSize: 11; color: shell.theme.inkSoft; wrapMode: Text.WordWrap
                // A set width: the wrapped height is known at the first layout.
                Layout.preferredWidth: categoryPage.width - 8
                Layout.leftMargin: 4; Layout.rightMargin: 4; Layout.topMargin: 2; Layout.bottomMargin: 8
            }
            SpaceCard {
                visible: block.modelData.kind === "group"
                Layout.fillWidth: true
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.minimumHeight: 44
                    spacing: 10
                    CheckBox {
                        mark: block.modelData.mark || "off"
                        label: block.modelData.title || ""
                        enabled: block.modelData.enabled === true
                        onToggled: (value) => categoryPage.model.chooseGroup(block.modelData.id, value)
                    }
                    Text { text: block.modelData.note || ""; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideRight; Layout.fillWidth: true }
                    Text { text: block.modelData.total || ""; font.pixelSize: 13; color: shell.theme.inkSoft }
                }
                Repeater {
                    model: block.modelData.items || []
                    ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: 0
                        Divider { inset: 40 }
                        ItemRow { row: modelData; model: categoryPage.model }
                    }
                }
                Divider { visible: block.modelData.showAll !== undefined; inset: 40 }
                Item {
                    visible: block.modelData.showAll !== undefined
                    Layout.fillWidth: true
                    implicitHeight: 36
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        x: 40
                        text: block.modelData.showAll || ""
                        font.pixelSize: 12
                        color: shell.theme.accentInk
                    }
                    MouseArea { anchors.fill: parent; onClicked: categoryPage.model.showAll(block.modelData.id) }
                }
            }
        }
    }

    // Biggest Items.
    Text {
        visible: categoryPage.page.biggest !== undefined && categoryPage.page.biggest.length > 0
        text: "Biggest Items"
        font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink
        Layout.leftMargin: 4; Layout.topMargin: 18; Layout.bottomMargin: 8
    }
    SpaceCard {
        visible: categoryPage.page.biggest !== undefined && categoryPage.page.biggest.length > 0
        Layout.fillWidth: true
        Repeater {
            model: categoryPage.page.biggest || []
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: index > 0; inset: 14 }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 44
                RowLayout {
                    x: 14
                    width: parent.width - 28
                    height: parent.height
                    spacing: 12
                    Rectangle {
                        width: 28; height: 28; radius: 8; color: shell.theme.accentWash
                        SpaceSymbol { anchors.centerIn: parent; width: 14; height: 14; name: modelData.symbol || "doc"; color: shell.theme.accentInk }
                    }
                    Text { text: modelData.name; font.pixelSize: 13; color: shell.theme.ink; elide: Text.ElideMiddle; Layout.fillWidth: true }
                    Text { text: modelData.size; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink }
                    Item {
                        width: 16; height: 16
                        Accessible.role: Accessible.Button
                        Accessible.name: modelData.accessibility
                        SpaceSymbol { anchors.centerIn: parent; width: 11; height: 11; name: "magnifyingglass"; color: shell.theme.inkSoft }
                        MouseArea { anchors.fill: parent; onClicked: categoryPage.model.reveal(modelData.path) }
                    }
                }
                RowMenu {
                    anchors.fill: parent
                    entries: [{ text: modelData.tip, path: modelData.path }]
                    onPicked: (path) => categoryPage.model.reveal(path)
                }
                }
            }
        }
    }

    // System Data.
    Text {
        visible: categoryPage.page.system !== undefined && categoryPage.page.system.freeable.length > 0
        text: "You Can Free"
        font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink
        Layout.leftMargin: 4; Layout.topMargin: 16; Layout.bottomMargin: 8
    }
    SpaceCard {
        visible: categoryPage.page.system !== undefined && categoryPage.page.system.freeable.length > 0
        Layout.fillWidth: true
        Repeater {
            model: categoryPage.page.system ? categoryPage.page.system.freeable : []
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: index > 0; inset: 14 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.minimumHeight: 48
                    spacing: 12
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Text { text: modelData.title; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideRight; Layout.fillWidth: true }
                        Text { text: modelData.note; font.pixelSize: 11; color: shell.theme.inkSoft; elide: Text.ElideRight; Layout.fillWidth: true }
                    }
                    Text { text: modelData.size; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; horizontalAlignment: Text.AlignRight; Layout.minimumWidth: 64 }
                    CheckBox {
                        mark: modelData.mark
                        label: modelData.title
                        enabled: modelData.enabled
                        onToggled: (value) => categoryPage.model.chooseGroup(modelData.group, value)
                    }
                }
            }
        }
    }
    Text {
        visible: categoryPage.page.system !== undefined && categoryPage.page.system.looked.length > 0
        text: "The System Looks After These"
        font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink
        Layout.leftMargin: 4; Layout.topMargin: 18; Layout.bottomMargin: 8
    }
    SpaceCard {
        visible: categoryPage.page.system !== undefined && categoryPage.page.system.looked.length > 0
        Layout.fillWidth: true
        Repeater {
            model: categoryPage.page.system ? categoryPage.page.system.looked : []
            ColumnLayout {
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: 0
                Divider { visible: index > 0; inset: 14 }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.leftMargin: 14
                    Layout.rightMargin: 14
                    Layout.minimumHeight: 48
                    spacing: 12
                    ColumnLayout {
                        spacing: 1
                        Layout.fillWidth: true
                        Text { text: modelData.title; font.pixelSize: 13; font.weight: Font.Medium; color: shell.theme.ink; elide: Text.ElideRight; Layout.fillWidth: true }
                        Text { text: modelData.note; font.pixelSize: 11; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; maximumLineCount: 2; elide: Text.ElideRight; Layout.fillWidth: true }
                    }
                    Text { text: modelData.size; font.pixelSize: 13; font.weight: Font.DemiBold; color: shell.theme.ink; horizontalAlignment: Text.AlignRight; Layout.minimumWidth: 64 }
                    Text { text: modelData.state; font.pixelSize: 12; color: shell.theme.inkSoft; horizontalAlignment: Text.AlignRight; Layout.minimumWidth: 104 }
                }
            }
        }
    }
    RowLayout {
        visible: categoryPage.page.system !== undefined && categoryPage.page.system.freeNote !== undefined
        Layout.fillWidth: true
        Layout.topMargin: 14
        Layout.leftMargin: 4
        Layout.rightMargin: 4
        spacing: 12
        Text { text: categoryPage.page.system ? (categoryPage.page.system.freeNote || "") : ""; font.pixelSize: 11; color: shell.theme.inkSoft; wrapMode: Text.WordWrap; Layout.fillWidth: true }
        BoardButton {
            visible: categoryPage.page.system !== undefined && categoryPage.page.system.free !== undefined
            kind: "blue"; buttonHeight: 30; padding: 16; radius: 15
            text: categoryPage.page.system && categoryPage.page.system.free ? categoryPage.page.system.free.text : ""
            enabled: categoryPage.page.system && categoryPage.page.system.free ? categoryPage.page.system.free.enabled : false
            onClicked: categoryPage.model.freeCategory()
        }
    }

    // Apps.
    AppsSection {
        visible: categoryPage.page.apps !== undefined
        section: categoryPage.page.apps || ({})
        model: categoryPage.model
        Layout.fillWidth: true
    }
}
