// The tree control of a library tree page: the library as its root, one node
// per class named after the folder of its first shown entry, one leaf per
// shown entry, failed leaves in red and warned ones in purple. Selecting a
// leaf makes its entry the SOURCE image.
#pragma once

#include <QString>
#include <QTreeWidget>

#include <unordered_map>

#include "framework/WinDefs.h"
#include "tarvex/tarvex.h"

// The style record of an item that was given a colour: `color` -1 is the
// system's text colour; a non-empty face name would give the item a font of
// its own (the application sets colours only).
struct Color_Font {
  COLORREF color = COLORREF(-1);
  QString faceName;
};

class QTreeCtrl : public QTreeWidget {
 public:
  explicit QTreeCtrl(QWidget* parent = nullptr);

  // Empties the tree and fills it from the library with an entry filter: -1
  // the failed entries, 2 every entry that is not accepted, any other value
  // every entry.
  void BuildTree(int filter);
  // Gives an item a colour, making its style record when it has none.
  void SetItemColor(QTreeWidgetItem* item, COLORREF color);
  BOOL GetItemBold(const QTreeWidgetItem* item) const;
  // The style record of an item (nullptr when it has none).
  const Color_Font* GetItemColorFont(const QTreeWidgetItem* item) const;
  // An item's data: -1 the root, -(class id + 1) a class node, the entry's
  // index for a leaf.
  static int GetItemData(const QTreeWidgetItem* item);

  iris_lib* m_pLib;
  int m_nLastData = -1;  // data of the item whose selection last refreshed the views
  std::unordered_map<const QTreeWidgetItem*, Color_Font> m_mapColorFont;

 protected:
  // Makes the entry of a newly selected leaf the SOURCE and refreshes the
  // views when the item differs from the last one.
  void OnSelChanged(QTreeWidgetItem* item);
  // A double click neither expands nor collapses an item.
  void mouseDoubleClickEvent(QMouseEvent*) override {}
};

// A class node's text from its folder (ending in '/'): a long or deep folder
// keeps its last three names when they are short enough, else its last two.
QString ClassNodeText(const QString& dir);

// Library tree colours.
inline constexpr COLORREF k_colorFailed = RGB(255, 0, 0);
inline constexpr COLORREF k_colorWarning = RGB(155, 0, 100);
