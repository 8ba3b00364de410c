// Library trees: filling from the library with the three filters, class node
// names, item colours, and the selection that sets the SOURCE entry.
#include "QTreeCtrl.h"

#include <QItemSelectionModel>
#include <QScrollBar>

#include <vector>

#include "TarvexApp.h"
#include "TarvexDlg.h"

namespace {

const int k_dataRole = Qt::UserRole;

QTreeWidgetItem* new_item(const QString& text, int data) {
  auto* item = new QTreeWidgetItem(QStringList{text});
  item->setData(0, k_dataRole, data);
  return item;
}

bool shown(const iris_entry& e, int filter) {
  if (filter == -1) return e.status == YQP_ENTRY_FAILED;
  if (filter == 2) return e.status != YQP_ENTRY_OK;
  return true;
}

}  // namespace

QString ClassNodeText(const QString& dir) {
  const int length = int(dir.size());
  const int slashes = int(dir.count(u'/'));
  if (slashes <= 3 && length <= 25) return dir;
  int after = slashes;  // slashes from this one on
  for (int p = 0; p < length; ++p) {
    if (dir[p] != u'/') continue;
    --after;
    if ((after == 3 && length - p < 25) || after == 2) return dir.mid(p);
  }
  return dir;
}

QTreeCtrl::QTreeCtrl(QWidget* parent) : QTreeWidget(parent), m_pLib(&g_lib) {
  setHeaderHidden(true);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(true);
  // The selection, not the current item: a view that takes the keyboard
  // focus makes its first item current without selecting it.
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    const QList<QTreeWidgetItem*> items = selectedItems();
    OnSelChanged(items.isEmpty() ? nullptr : items.first());
  });
}

// Emptying the items leaves the view's scroll offsets as they were (the
// scroll ranges follow only at the next layout, with the new items in), so a
// rebuilt tree would open where the last one was scrolled to, hidden or not:
// an emptied tree starts again at its top left.
void QTreeCtrl::BuildTree(int filter) {
  m_mapColorFont.clear();
  clear();
  verticalScrollBar()->setValue(verticalScrollBar()->minimum());
  horizontalScrollBar()->setValue(horizontalScrollBar()->minimum());
  const iris_lib& lib = *m_pLib;
  if (lib.nEntry <= 0 || !lib.entries) return;

  QString title = GetPathTitle(QString::fromUtf16(lib.path));
  if (title.isEmpty()) title = QStringLiteral("New_Library_");
  // The items are put together outside the view and added in one step.
  QTreeWidgetItem* root = new_item(title, -1);
  std::vector<QTreeWidgetItem*> classes;
  QList<QTreeWidgetItem*> leaves;
  QTreeWidgetItem* node = nullptr;
  int nodeClass = 0;
  int count = 0;
  auto close_node = [&] {
    if (node) node->addChildren(leaves);
    leaves.clear();
  };
  for (int i = 0; i < lib.nEntry; ++i) {
    const iris_entry& e = lib.entries[i];
    if (!shown(e, filter)) continue;
    ++count;
    const QString path = QString::fromUtf16(e.path);
    if (!node || e.class_id != nodeClass) {
      close_node();
      node = new_item(ClassNodeText(GetPathDir(path)), -(e.class_id + 1));
      SetItemColor(node, RGB(0, 0, 0));
      nodeClass = e.class_id;
      classes.push_back(node);
    }
    QTreeWidgetItem* leaf = new_item(GetPathTitle(path), i);
    if (e.status == YQP_ENTRY_FAILED)
      SetItemColor(leaf, k_colorFailed);
    else if (e.status == YQP_ENTRY_WARNING)
      SetItemColor(leaf, k_colorWarning);
    leaves.push_back(leaf);
  }
  close_node();
  root->addChildren(QList<QTreeWidgetItem*>(classes.begin(), classes.end()));
  root->setText(0, QStringLiteral("%1 (%2 items)").arg(title).arg(count));
  addTopLevelItem(root);
  root->setExpanded(true);
}

void QTreeCtrl::SetItemColor(QTreeWidgetItem* item, COLORREF color) {
  m_mapColorFont[item].color = color;
  item->setForeground(0, QColor(GetRValue(color), GetGValue(color), GetBValue(color)));
}

BOOL QTreeCtrl::GetItemBold(const QTreeWidgetItem* item) const { return item->font(0).bold(); }

const Color_Font* QTreeCtrl::GetItemColorFont(const QTreeWidgetItem* item) const {
  auto it = m_mapColorFont.find(item);
  return it == m_mapColorFont.end() ? nullptr : &it->second;
}

int QTreeCtrl::GetItemData(const QTreeWidgetItem* item) { return item->data(0, k_dataRole).toInt(); }

void QTreeCtrl::OnSelChanged(QTreeWidgetItem* item) {
  if (!g_mainDlg || IsPairLibrary(*m_pLib) || !item) return;
  const int d = GetItemData(item);
  if (d >= 0 && d < m_pLib->nEntry)
    g_source = &m_pLib->entries[d];
  else if (d < 0 && !g_target)
    g_source = nullptr;
  if (d != m_nLastData) {
    m_nLastData = d;
    g_mainDlg->RefreshViews(0);
  }
}
