// A number in the user's locale with exactly `places` fraction digits; animating `value` runs
// the text through the values between.
import QtQuick

Text {
    property real value: 0
    property int places: 0
    text: Number(value).toLocaleString(Qt.locale(), 'f', places)
    Accessible.ignored: true
}
