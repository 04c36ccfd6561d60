// The main window: the sky, the sidebar with one row per section and the account row at its
// foot, and the chosen section's page (the home page under its search field and folder button,
// any other on a card). Decisions come from `model` (the main window's adapter).
import QtQuick
import QtQuick.Layouts
import Brevanto.Look

Item {
    id: window
    property var model
    readonly property bool calm: shell.reduceMotion || shell.commandRun
    implicitWidth: 1100
    implicitHeight: 690

    Component.onCompleted: if (model) model.appeared()

    SkyBackground { anchors.fill: parent; clouds: 3 }

    RowLayout {
        anchors.fill: parent
        spacing: 0

        // Sidebar.
        Item {
            Layout.preferredWidth: 236
            Layout.fillHeight: true

            Item {
                id: sidebar
                anchors.fill: parent
                anchors.margins: 10
                GlassPanelBackground { radius: 18 }

                ColumnLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 10
                    anchors.rightMargin: 10
                    anchors.topMargin: 14
                    anchors.bottomMargin: 10
                    spacing: 2

                    Item {
                        id: rows
                        Layout.fillWidth: true
                        Layout.preferredHeight: rowColumn.implicitHeight
                        property string hovered: ""

                        // The selection mark, sliding from row to row.
                        Rectangle {
                            id: mark
                            readonly property Item target: {
                                for (var i = 0; i < rowRepeater.count; ++i) {
                                    var row = rowRepeater.itemAt(i)
                                    if (row && row.raw === window.model.section)
                                        return row
                                }
                                return null
                            }
                            visible: target !== null
                            width: rows.width
                            height: 34
                            y: target ? target.y : 0
                            radius: 10
                            color: shell.theme.sheen
                            Behavior on y { enabled: !window.calm; SpringAnimation { spring: 4; damping: 0.5; epsilon: 0.25 } }
                            SoftShadow {
                                z: -1
                                x: -2; y: -2 + 1
                                width: parent.width + 4
                                height: parent.height + 4
                                blur: 2
                                radius: 10
                                color: shell.theme.frostShadow
                            }
                        }
                        Column {
                            id: rowColumn
                            width: parent.width
                            spacing: 2
                            Repeater {
                                id: rowRepeater
                                model: window.model ? window.model.sections : []
                                Item {
                                    id: row
                                    required property var modelData
                                    readonly property string raw: modelData.raw
                                    readonly property bool selected: window.model.section === raw
                                    width: rowColumn.width
                                    height: 34
                                    Accessible.role: Accessible.Button
                                    Accessible.name: modelData.title
                                    Accessible.selected: selected

                                    Rectangle {
                                        anchors.fill: parent
                                        radius: 10
                                        color: shell.theme.wash
                                        visible: !row.selected && rows.hovered === row.raw
                                    }
                                    RowLayout {
                                        anchors.fill: parent
                                        anchors.leftMargin: 10
                                        anchors.rightMargin: 10
                                        spacing: 9
                                        SymbolIcon {
                                            Layout.preferredWidth: 16
                                            Layout.preferredHeight: 15
                                            symbol: row.modelData.symbol
                                            color: shell.theme.accentInk
                                        }
                                        Text {
                                            text: row.modelData.title
                                            font.pixelSize: 13
                                            font.weight: row.selected ? Font.DemiBold : Font.Normal
                                            color: shell.theme.ink
                                        }
                                        Item { Layout.fillWidth: true }
                                        Text {
                                            visible: row.modelData.badge !== ""
                                            text: row.modelData.badge
                                            font.pixelSize: 11
                                            color: shell.theme.inkSoft
                                        }
                                    }
                                    HoverHandler {
                                        onHoveredChanged: {
                                            if (hovered)
                                                rows.hovered = row.raw
                                            else if (rows.hovered === row.raw)
                                                rows.hovered = ""
                                        }
                                    }
                                    function click() { window.model.select(row.raw) }
                                    MouseArea {
                                        anchors.fill: parent
                                        onClicked: row.click()
                                    }
                                    KeyFocus { radius: 10 }
                                }
                            }
                        }
                    }

                    Item { Layout.fillHeight: true }

                    // The account row.
                    Item {
                        id: accountRow
                        Layout.fillWidth: true
                        Layout.preferredHeight: 48
                        readonly property var account: window.model ? window.model.account : ({})
                        Accessible.role: Accessible.Button
                        Accessible.name: account.accessibility || ""
                        Rectangle {
                            anchors.fill: parent
                            radius: 10
                            color: accountHover.hovered ? shell.theme.wash : "transparent"
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 10
                            anchors.rightMargin: 10
                            spacing: 10
                            Initials {
                                name: accountRow.account.badgeName || "?"
                                size: 30
                                colours: [Qt.rgba(0.557, 0.482, 1.0, 1), Qt.rgba(0.333, 0.322, 0.933, 1)]
                                ink: "white"
                            }
                            Text {
                                Layout.fillWidth: true
                                text: accountRow.account.title || ""
                                font.pixelSize: 13
                                font.weight: Font.Medium
                                elide: Text.ElideMiddle
                                color: shell.theme.ink
                            }
                            SymbolIcon { Layout.preferredWidth: 10; Layout.preferredHeight: 10; symbol: "chevron.right"; color: shell.theme.ink }
                        }
                        HoverHandler { id: accountHover }
                        function click() { window.model.pressAccount() }
                        MouseArea { anchors.fill: parent; onClicked: accountRow.click() }
                        KeyFocus { radius: 10 }
                    }
                }
            }
        }

        // Page area.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Home: the top bar over the home page.
            ColumnLayout {
                id: homeColumn
                visible: window.model && window.model.section === "home"
                opacity: visible ? 1 : 0
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 30
                spacing: 0

                RowLayout {
                    Layout.fillWidth: true
                    Layout.preferredHeight: 60
                    spacing: 10
                    Item { Layout.fillWidth: true }
                    Item {
                        id: searchField
                        Layout.preferredWidth: 220
                        Layout.preferredHeight: 34
                        Accessible.role: Accessible.Button
                        Accessible.name: "Search your drive"
                        GlassPanelBackground { radius: 17; interactive: true }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 12
                            anchors.rightMargin: 12
                            spacing: 8
                            SymbolIcon { Layout.preferredWidth: 13; Layout.preferredHeight: 13; symbol: "magnifyingglass"; color: shell.theme.inkSoft }
                            Text { text: "Search your drive"; font.pixelSize: 13; color: shell.theme.inkSoft }
                            Item { Layout.fillWidth: true }
                        }
                        function click() { window.model.pressSearch() }
                        MouseArea { anchors.fill: parent; onClicked: searchField.click() }
                        HoverTip { text: window.model ? window.model.searchTooltip : "" }
                        KeyFocus { radius: 17 }
                    }
                    Item {
                        Layout.preferredWidth: 34
                        Layout.preferredHeight: 34
                        enabled: window.model ? window.model.finderEnabled : false
                        opacity: enabled ? 1 : 0.45
                        Accessible.role: Accessible.Button
                        Accessible.name: window.model ? window.model.finderTooltip : ""
                        GlassPanelBackground { radius: 17; interactive: true }
                        SymbolIcon { anchors.centerIn: parent; width: 15; height: 15; symbol: "folder"; color: shell.theme.ink }
                        function click() { if (enabled) window.model.pressFinder() }
                        MouseArea { anchors.fill: parent; onClicked: parent.click() }
                        HoverTip { text: window.model ? window.model.finderTooltip : "" }
                        KeyFocus { radius: 17 }
                    }
                }
                // A window shorter than the home page scrolls it; a taller one gives it room.
                Flickable {
                    id: homeScroll
                    objectName: "homeScroll"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    contentWidth: width
                    contentHeight: Math.max(height, homePage.item ? homePage.item.implicitHeight : 0)
                    interactive: contentHeight > height
                    clip: interactive
                    boundsBehavior: Flickable.StopAtBounds
                    Loader {
                        id: homePage
                        width: homeScroll.width
                        height: homeScroll.contentHeight
                        active: homeColumn.visible
                        sourceComponent: Component { HomeView { model: window.model ? window.model.home : null } }
                    }
                }
            }

            // Any other section: its page on a card, made only while such a section is chosen
            // (the home page's first frame then paints no card or shadow behind it).
            Loader {
                id: pageCard
                active: !!window.model && window.model.section !== "home"
                visible: active
                anchors.fill: parent
                anchors.topMargin: 10
                anchors.bottomMargin: 10
                anchors.rightMargin: 10
                sourceComponent: Component {
                    Item {
                        SoftShadow {
                            x: -15; y: -15 + 10
                            width: parent.width + 30
                            height: parent.height + 30
                            blur: 15
                            radius: 18
                            color: shell.theme.frostShadow
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: 18
                            color: shell.theme.paneFill
                            border.width: 1
                            border.color: shell.theme.frostEdge
                            clip: true
                            // Each section's page, made anew each time it is shown, with what its
                            // owner gave the window for it.
                            Loader {
                                id: page
                                objectName: "sectionPage"
                                anchors.fill: parent
                                function load() {
                                    if (pageCard.active && window.model.page !== "")
                                        setSource("qrc:/qml/" + window.model.page, window.model.pageProperties)
                                    else
                                        source = ""
                                }
                                Component.onCompleted: load()
                                Connections {
                                    target: window.model
                                    function onSectionChanged() { page.load() }
                                }
                            }
                            Text {
                                visible: page.status !== Loader.Ready
                                x: 24
                                y: 22
                                text: window.model ? window.model.sectionTitle : ""
                                font.pixelSize: 22
                                font.bold: true
                                color: shell.theme.ink
                            }
                        }
                    }
                }
            }
        }
    }
}
