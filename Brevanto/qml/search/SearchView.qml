// The search window's content: the field with its icon, the band that moves while the query
// is read, the chips of what was understood and, once there is a query, the results between
// two hairlines and the footer. Everything shown comes from the adapter's `view`; keys and
// clicks go back to it.
import QtQuick

FocusScope {
    id: root
    property QtObject model
    readonly property var v: model ? model.view : ({})
    readonly property bool calm: shell.still
    readonly property bool smart: v.smart === true
    readonly property bool hasQuery: v.hasQuery === true
    property bool sweeping: false
    property var lastChips: []

    implicitWidth: 640
    implicitHeight: column.implicitHeight

    // A new or changed understanding makes the band pass once, for 1.1 s.
    onVChanged: {
        const chips = v.chips || []
        const same = chips.length === lastChips.length && chips.every((c, i) => c === lastChips[i])
        lastChips = chips
        if (chips.length === 0 || same || calm)
            return
        sweeping = true
        sweep.restart()
    }
    Timer { id: sweep; interval: 1100; onTriggered: root.sweeping = false }

    property int focusTick: v.focusTick || 0
    onFocusTickChanged: field.forceActiveFocus()
    Component.onCompleted: field.forceActiveFocus()

    // Return opens the selected hit; Ctrl+Return shows it in the file manager.
    function submit(event) {
        if (event.modifiers & Qt.ControlModifier)
            model.revealSelected()
        else
            model.openSelected()
        event.accepted = true
    }
    function ensureVisible(id) {
        const target = findItem(results.contentItem, id)
        if (!target)
            return
        const y = target.mapToItem(results.contentItem, 0, 0).y
        if (y < results.contentY)
            results.contentY = y
        else if (y + target.height > results.contentY + results.height)
            results.contentY = y + target.height - results.height
    }
    function findItem(item, id) {
        if (item.objectName === "row-" + id || item.objectName === "tile-" + id)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findItem(item.children[i], id)
            if (found)
                return found
        }
        return null
    }
    property string selectedId: v.selectedId || ""
    onSelectedIdChanged: if (selectedId !== "") Qt.callLater(ensureVisible, selectedId)

    component SectionHeader: Text {
        property bool first: false
        leftPadding: 12
        rightPadding: 12
        topPadding: first ? 4 : 10
        bottomPadding: 4
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: shell.theme.inkSoft
    }
    component Hairline: Rectangle {
        width: 640
        height: 1
        color: shell.theme.hairline
    }

    Column {
        id: column
        width: 640

        // The field row.
        Item {
            width: 640
            height: 60
            Item {
                id: icon
                x: 20
                width: 26
                height: 60
                Accessible.ignored: true
                SearchSymbol {
                    anchors.centerIn: parent
                    size: 22
                    symbol: "magnifyingglass"
                    color: shell.theme.inkSoft
                    opacity: root.smart ? 0 : 1
                    scale: root.smart ? 0.5 : 1
                    Behavior on opacity { NumberAnimation { duration: root.calm ? 150 : 300; easing.type: root.calm ? Easing.OutCubic : Easing.OutBack } }
                    Behavior on scale { NumberAnimation { duration: root.calm ? 150 : 300; easing.type: Easing.OutBack } }
                }
                SearchSymbol {
                    id: sparkles
                    anchors.centerIn: parent
                    size: 22
                    symbol: "sparkles"
                    color: shell.theme.accentInk
                    opacity: root.smart ? (root.v.thinking ? pulse : 1) : 0
                    scale: root.smart ? 1 : 0.5
                    rotation: root.smart || root.calm ? 0 : -30
                    property real pulse: 1
                    Behavior on opacity { enabled: !root.v.thinking; NumberAnimation { duration: root.calm ? 150 : 300 } }
                    Behavior on scale { NumberAnimation { duration: root.calm ? 150 : 300; easing.type: Easing.OutBack } }
                    Behavior on rotation { NumberAnimation { duration: root.calm ? 0 : 300; easing.type: Easing.OutBack } }
                    SequentialAnimation on pulse {
                        running: root.v.thinking === true && !root.calm
                        loops: Animation.Infinite
                        NumberAnimation { to: 0.35; duration: 500; easing.type: Easing.InOutSine }
                        NumberAnimation { to: 1; duration: 500; easing.type: Easing.InOutSine }
                    }
                }
            }
            TextInput {
                activeFocusOnTab: true
                id: field
                objectName: "field"
                x: 58
                width: 640 - 58 - 20
                anchors.verticalCenter: parent.verticalCenter
                text: root.v.query || ""
                font.pixelSize: 20
                color: shell.theme.ink
                selectionColor: shell.theme.accent
                clip: true
                focus: true
                Accessible.name: placeholder.text
                onTextEdited: root.model.setQuery(text)
                Keys.onDownPressed: (event) => { root.model.moveSelection(1); event.accepted = true }
                Keys.onUpPressed: (event) => { root.model.moveSelection(-1); event.accepted = true }
                Keys.onEscapePressed: (event) => { root.model.close(); event.accepted = true }
                Keys.onReturnPressed: (event) => root.submit(event)
                Keys.onEnterPressed: (event) => root.submit(event)
                Text {
                    id: placeholder
                    anchors.verticalCenter: parent.verticalCenter
                    visible: field.text.length === 0
                    text: root.v.placeholder || ""
                    font: field.font
                    color: shell.theme.inkSoft
                    opacity: 0.75
                }
            }
        }

        Aurora {
            width: 640
            on: root.v.thinking === true || root.sweeping
        }

        // What the query was read as.
        Item {
            width: 640
            height: visible ? chipRow.height + 12 : 0
            visible: root.v.showChips === true
            Accessible.role: Accessible.StaticText
            Accessible.name: root.v.chipsLabel || ""
            Row {
                id: chipRow
                x: 58
                y: 0
                spacing: 6
                Repeater {
                    model: root.v.chips || []
                    Rectangle {
                        id: chip
                        required property string modelData
                        required property int index
                        height: 22
                        width: chipText.implicitWidth + 18
                        radius: 11
                        color: shell.theme.wash
                        property bool here: root.calm
                        opacity: here ? 1 : 0
                        scale: here || root.calm ? 1 : 0.9
                        transform: Translate { y: chip.here || root.calm ? 0 : -6; Behavior on y { NumberAnimation { duration: 350; easing.type: Easing.OutBack } } }
                        Behavior on opacity { NumberAnimation { duration: root.calm ? 150 : 350 } }
                        Behavior on scale { NumberAnimation { duration: 350; easing.type: Easing.OutBack } }
                        Timer { interval: (0.05 + 0.07 * chip.index) * 1000; running: !chip.here; onTriggered: chip.here = true }
                        Text {
                            id: chipText
                            anchors.centerIn: parent
                            text: chip.modelData
                            font.pixelSize: 12
                            font.weight: Font.Medium
                            color: shell.theme.ink
                        }
                    }
                }
            }
        }

        Hairline { visible: root.hasQuery }

        Flickable {
            id: results
            visible: root.hasQuery
            width: 640
            height: visible ? Math.min(392, list.implicitHeight) : 0
            contentHeight: list.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            Column {
                id: list
                x: 8
                width: 624
                topPadding: 8
                bottomPadding: 6
                spacing: 2
                readonly property var pictures: root.v.pictures || []

                // Pictures first.
                SectionHeader {
                    visible: list.pictures.length > 0
                    first: true
                    text: "Pictures"
                }
                Column {
                    id: strip
                    visible: list.pictures.length > 0
                    x: 12
                    width: 600
                    spacing: 6
                    bottomPadding: 4
                    property bool here: root.calm
                    opacity: here ? 1 : 0
                    transform: Translate { y: strip.here ? 0 : 8; Behavior on y { NumberAnimation { duration: 400; easing.type: Easing.OutQuart } } }
                    Behavior on opacity { NumberAnimation { duration: root.calm ? 150 : 400 } }
                    Timer { interval: 80; running: !strip.here; onTriggered: strip.here = true }
                    Row {
                        spacing: 8
                        Repeater {
                            model: list.pictures
                            PictureTile {
                                required property var modelData
                                hit: modelData
                                onPicked: (id) => root.model.select(id)
                                onOpened: (id) => root.model.open(id)
                            }
                        }
                    }
                    Text {
                        text: root.v.picturesCaption || ""
                        font.pixelSize: 11
                        color: shell.theme.inkSoft
                    }
                }

                // The top hit, then the sections.
                SectionHeader {
                    visible: root.v.hasTop === true
                    first: list.pictures.length === 0
                    text: "Top Hit"
                }
                SearchRow {
                    visible: root.v.hasTop === true
                    width: 624
                    big: true
                    after: 0.1
                    hit: root.v.top || ({})
                    onPicked: (id) => root.model.select(id)
                    onOpened: (id) => root.model.open(id)
                }
                Repeater {
                    model: root.v.hasTop ? (root.v.sections || []) : []
                    Column {
                        required property var modelData
                        width: 624
                        spacing: 2
                        SectionHeader { text: modelData.title }
                        Repeater {
                            model: modelData.rows
                            SearchRow {
                                required property var modelData
                                width: 624
                                hit: modelData
                                after: modelData.delay
                                onPicked: (id) => root.model.select(id)
                                onOpened: (id) => root.model.open(id)
                            }
                        }
                    }
                }

                // Nothing found.
                Text {
                    visible: root.v.hasTop !== true && list.pictures.length === 0
                    width: 624
                    height: 48
                    leftPadding: 12
                    rightPadding: 12
                    verticalAlignment: Text.AlignVCenter
                    text: root.v.emptyLine || ""
                    elide: Text.ElideRight
                    font.pixelSize: 13
                    color: shell.theme.inkSoft
                }
            }
        }

        Hairline { visible: root.hasQuery }

        // Where the search ran, and the keys.
        Item {
            visible: root.hasQuery
            width: 640
            height: visible ? Math.max(38, note.implicitHeight + 16) : 0
            Row {
                id: noteRow
                x: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 5
                SearchSymbol {
                    anchors.verticalCenter: parent.verticalCenter
                    size: 11
                    symbol: "lock.fill"
                    color: shell.theme.inkSoft
                }
                Text {
                    id: note
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 640 - 40 - 16 - hints.width - 16)
                    text: root.v.note || ""
                    wrapMode: Text.Wrap
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
            Row {
                id: hints
                anchors.right: parent.right
                anchors.rightMargin: 20
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Text {
                    text: root.v.openHint || ""
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
                Text {
                    text: root.v.revealHint || ""
                    font.pixelSize: 11
                    color: shell.theme.inkSoft
                }
            }
        }
    }
}
