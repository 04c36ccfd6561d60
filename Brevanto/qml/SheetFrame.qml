// The frame of the account area's sheets: 420 points wide, 22 around, on the sheet colour;
// its height follows the content. Escape runs `cancelled`, Return `accepted`.
import QtQuick
import QtQuick.Layouts

FocusScope {
    id: frame
    default property alias content: column.data
    signal cancelled()
    signal accepted()
    implicitWidth: 420
    implicitHeight: column.implicitHeight + 44
    focus: true
    Keys.onEscapePressed: frame.cancelled()
    Keys.onReturnPressed: frame.accepted()
    Keys.onEnterPressed: frame.accepted()

    Rectangle {
        anchors.fill: parent
        color: shell.theme.sheet
    }
    ColumnLayout {
        id: column
        x: 22
        y: 22
        width: frame.width - 44
        spacing: 0
    }
}
