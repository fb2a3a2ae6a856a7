import QtQuick 2.15
import hlcomponents 2.0

// The column type of HLTreeView: the table column's cell, indented by the
// tree for its first column.
HLTableViewColumn {}
