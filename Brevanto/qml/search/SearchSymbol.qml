// A symbol of the search window at `size` points (see SymbolItem); `symbol` keeps the name
// the model chose.
import QtQuick
import Brevanto.Search

Symbol {
    property real size: 16
    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true
}
