// The library trees: shapes and texts for each filter, colours, item data,
// class node names, and the selection that sets the SOURCE entry.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

#include "app/QTreeCtrl.h"
#include "app/TarvexApp.h"
#include "app/TarvexDlg.h"
#include "engine/log.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/fixtures.h"

namespace {

// A main window that counts its view refreshes.
class CountingDlg : public CTarvexDlg {
 public:
  void RefreshViews(int flags) override {
    refreshes.push_back(flags);
    CTarvexDlg::RefreshViews(flags);
  }
  std::vector<int> refreshes;
};

struct Entry {
  const char* path;
  int class_id;
  int status;
};

// Five images of three eyes with every status.
const Entry k_entries[] = {
    {"/data/set1/001/L/a.bmp", 0, YQP_ENTRY_OK},      {"/data/set1/001/L/b.bmp", 0, YQP_ENTRY_FAILED},
    {"/data/set1/002/L/c.bmp", 1, YQP_ENTRY_WARNING}, {"/data/set1/002/L/d.jpg", 1, YQP_ENTRY_NEW},
    {"/data/set1/003/R/e.bmp", 2, YQP_ENTRY_OK},
};

void fill(iris_lib* lib, const char* path) {
  const std::u16string p = tt::u16(path);
  std::copy(p.begin(), p.end(), lib->path);
  lib->path[p.size()] = 0;
  for (const Entry& e : k_entries) {
    ASSERT_EQ(lib_add_entry(lib, tt::u16(e.path).c_str(), 0, e.class_id), 0);
    lib->entries[lib->nEntry - 1].status = e.status;
  }
}

// The tree as lines: depth in blanks, text, item data, and the colour record
// ("-" none, else r,g,b).
std::vector<std::string> shape(const QTreeCtrl& tree) {
  std::vector<std::string> out;
  std::function<void(const QTreeWidgetItem*, int)> walk = [&](const QTreeWidgetItem* item, int depth) {
    const Color_Font* cf = tree.GetItemColorFont(item);
    std::string colour = "-";
    if (cf) {
      colour = std::to_string(GetRValue(cf->color)) + "," + std::to_string(GetGValue(cf->color)) + "," +
               std::to_string(GetBValue(cf->color));
      const QColor shown = item->foreground(0).color();
      EXPECT_EQ(shown, QColor(GetRValue(cf->color), GetGValue(cf->color), GetBValue(cf->color)));
    }
    out.push_back(std::string(size_t(depth), ' ') + item->text(0).toStdString() + " " +
                  std::to_string(QTreeCtrl::GetItemData(item)) + " " + colour);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i), depth + 1);
  };
  for (int i = 0; i < tree.topLevelItemCount(); ++i) walk(tree.topLevelItem(i), 0);
  return out;
}

class LibraryTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    tt::qt_app();
    memset(&g_lib, 0, sizeof g_lib);
    param_read(nullptr, &g_lib.params);
    g_source = nullptr;
    g_target = nullptr;
    dlg = new CountingDlg;
    g_mainDlg = dlg;
    ASSERT_TRUE(dlg->CreateMain());
  }
  void TearDown() override {
    delete dlg;
    g_mainDlg = nullptr;
    tt::release_app_globals();
  }
  QTreeCtrl& tree() { return dlg->m_pageLibrary.m_tree; }
  QTreeWidgetItem* item(int cls, int leaf = -1) {
    QTreeWidgetItem* node = tree().topLevelItem(0)->child(cls);
    return leaf < 0 ? node : node->child(leaf);
  }
  // A click on an item, its class node opened first as a user would.
  void click(QTreeWidgetItem* it) {
    for (QTreeWidgetItem* p = it->parent(); p; p = p->parent()) p->setExpanded(true);
    tree().scrollToItem(it);
    QTest::mouseClick(tree().viewport(), Qt::LeftButton, Qt::NoModifier, tree().visualItemRect(it).center());
  }
  CountingDlg* dlg = nullptr;
};

TEST_F(LibraryTrees, EachPageShowsItsEntriesWithClassNodesAndColours) {
  fill(&g_lib, "/data/libs/eyes.ilb");
  dlg->RefreshViews(REFRESH_TREES);
  const std::string red = "255,0,0", purple = "155,0,100", black = "0,0,0";
  EXPECT_EQ(shape(dlg->m_pageLibrary.m_tree),
            (std::vector<std::string>{"eyes (5 items) -1 -", " /set1/001/L/ -1 " + black, "  a 0 -", "  b 1 " + red,
                                      " /set1/002/L/ -2 " + black, "  c 2 " + purple, "  d 3 -",
                                      " /set1/003/R/ -3 " + black, "  e 4 -"}));
  // Entries not accepted, the new one included; the class node is named after
  // the folder of its first shown entry.
  EXPECT_EQ(shape(dlg->m_pageWarning.m_tree),
            (std::vector<std::string>{"eyes (3 items) -1 -", " /set1/001/L/ -1 " + black, "  b 1 " + red,
                                      " /set1/002/L/ -2 " + black, "  c 2 " + purple, "  d 3 -"}));
  EXPECT_EQ(shape(dlg->m_pageFailed.m_tree),
            (std::vector<std::string>{"eyes (1 items) -1 -", " /set1/001/L/ -1 " + black, "  b 1 " + red}));
  EXPECT_TRUE(tree().topLevelItem(0)->isExpanded());
  EXPECT_FALSE(tree().GetItemBold(tree().topLevelItem(0)));
}

TEST_F(LibraryTrees, WithoutFailuresTheFailedTreeShowsTheRootAlone) {
  fill(&g_lib, "");
  for (int i = 0; i < g_lib.nEntry; ++i) g_lib.entries[i].status = YQP_ENTRY_OK;
  dlg->RefreshViews(REFRESH_TREES);
  EXPECT_EQ(shape(dlg->m_pageFailed.m_tree), (std::vector<std::string>{"New_Library_ (0 items) -1 -"}));
  EXPECT_EQ(shape(dlg->m_pageWarning.m_tree), (std::vector<std::string>{"New_Library_ (0 items) -1 -"}));
  // An empty library leaves every tree empty, without a root.
  lib_free(&g_lib);
  dlg->RefreshViews(REFRESH_TREES);
  EXPECT_EQ(tree().topLevelItemCount(), 0);
  EXPECT_TRUE(tree().m_mapColorFont.empty());
}

struct SelectCase {
  const char* name;
  bool pair;      // a pair library
  bool target;    // a TARGET image is loaded
  int cls, leaf;  // the item clicked (leaf -1: the class node)
  int source;     // entry index g_source then points at; -1 null, -2 unchanged (entry 4)
  bool refreshed;
};

class Selection : public LibraryTrees, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(Selection, ClickSetsTheSourceAndRefreshesOnAChange) {
  const SelectCase& c = GetParam();
  fill(&g_lib, "/data/libs/eyes.ilb");
  if (c.pair) g_lib.params[MODE_] = YQP_MODE_PAIR;
  if (c.target) g_target = static_cast<iris_entry*>(mem_calloc(1, sizeof(iris_entry)));
  dlg->RefreshViews(REFRESH_TREES);
  dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  g_source = &g_lib.entries[4];
  dlg->refreshes.clear();
  click(item(c.cls, c.leaf));
  const iris_entry* want = c.source == -1 ? nullptr : &g_lib.entries[c.source == -2 ? 4 : c.source];
  EXPECT_EQ(g_source, want);
  EXPECT_EQ(dlg->refreshes, c.refreshed ? std::vector<int>{0} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(LibraryTrees, Selection,
                         ::testing::Values(SelectCase{"Leaf", false, false, 1, 0, 2, true},
                                           SelectCase{"ClassNodeClearsTheSource", false, false, 1, -1, -1, true},
                                           SelectCase{"ClassNodeWithATargetKeepsTheSource", false, true, 1, -1, -2,
                                                      true},
                                           SelectCase{"LeafWithATarget", false, true, 0, 1, 1, true},
                                           SelectCase{"PairLibraryIgnoresTheClick", true, false, 1, 0, -2, false}),
                         [](const ::testing::TestParamInfo<SelectCase>& info) { return std::string(info.param.name); });

// The same entry again after a rebuild sets the SOURCE without a refresh;
// each page keeps its own last item.
TEST_F(LibraryTrees, TheLastItemAgainSetsTheSourceWithoutARefresh) {
  fill(&g_lib, "/data/libs/eyes.ilb");
  dlg->RefreshViews(REFRESH_TREES);
  dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  click(item(0, 1));
  EXPECT_EQ(tree().m_nLastData, 1);
  dlg->RefreshViews(REFRESH_TREES);
  dlg->refreshes.clear();
  g_source = nullptr;
  click(item(0, 1));
  EXPECT_EQ(g_source, &g_lib.entries[1]);
  EXPECT_TRUE(dlg->refreshes.empty());
  EXPECT_EQ(dlg->m_pageWarning.m_tree.m_nLastData, -1);
}

// Qt makes the first item current when the view takes the focus; that
// selects nothing. A double click neither expands nor collapses.
TEST_F(LibraryTrees, FocusAndDoubleClicksSelectOrFoldNothing) {
  fill(&g_lib, "/data/libs/eyes.ilb");
  dlg->RefreshViews(REFRESH_TREES);
  dlg->show();
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
  g_source = &g_lib.entries[3];
  dlg->refreshes.clear();
  tree().setFocus();
  tt::spin();
  EXPECT_EQ(g_source, &g_lib.entries[3]);
  EXPECT_TRUE(dlg->refreshes.empty());
  QTreeWidgetItem* node = item(2);
  // A double click ends with the button's release, which QTest's double
  // click leaves out: without it, QTest holds the button down for every
  // later test of the process.
  const auto double_click = [&] {
    const QPoint at = tree().visualItemRect(node).center();
    QTest::mouseDClick(tree().viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(tree().viewport(), Qt::LeftButton, Qt::NoModifier, at);
  };
  node->setExpanded(false);
  double_click();
  EXPECT_FALSE(node->isExpanded());
  node->setExpanded(true);
  double_click();
  EXPECT_TRUE(node->isExpanded());
}

// An item wider than the tree: the tree's horizontal scroll bar shows, the
// item's text is whole (its column as wide as the text, not cut with "..."),
// and scrolling the bar to its end brings the end of the text into view.
struct WideCase {
  const char* name;
  const char* path;  // the one entry of the library
  int child;         // the wide item: -1 the class node, else that leaf
};

class WideItems : public LibraryTrees, public ::testing::WithParamInterface<WideCase> {};

TEST_P(WideItems, ScrollSidewaysInsteadOfBeingCut) {
  const WideCase& c = GetParam();
  ASSERT_EQ(lib_add_entry(&g_lib, tt::u16(c.path).c_str(), 0, 0), 0);
  dlg->RefreshViews(REFRESH_TREES);
  dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  QTreeWidgetItem* it = item(0, c.child);
  it->parent()->setExpanded(true);
  tt::spin();
  const QString text = it->text(0);
  const int advance = tree().fontMetrics().horizontalAdvance(text);
  ASSERT_GT(advance, tree().viewport()->width()) << text.toStdString();

  EXPECT_TRUE(tree().horizontalScrollBar()->isVisible());
  const int margin = tree().style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &tree()) + 1;
  EXPECT_GE(tree().visualItemRect(it).width(), advance + 2 * margin);
  tree().horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  tt::spin();
  const QRect r = tree().visualItemRect(it);
  EXPECT_LT(r.left(), 0);  // scrolled
  EXPECT_LE(r.left() + margin + advance, tree().viewport()->width());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(LibraryTrees, WideItems, ::testing::Values(
    WideCase{"ClassNode", "/d/eye_of_a_subject_whose_folder_has_a_really_long_and_descriptive_name/L/a.bmp", -1},
    WideCase{"Leaf",      "/d/s/001/L/a_capture_whose_file_name_is_long_enough_to_pass_the_border_0001.bmp", 0},
    WideCase{"CjkLeaf",   "/d/s/001/L/\u8679\u819c\u6837\u672c\u7b2c\u4e00\u6b21\u91c7\u96c6\u5de6\u773c\u5f71\u50cf\u6587\u4ef6\u540d\u79f0\u8f83\u957f\u7684\u4e00\u4e2a\u7684\u6d4b\u8bd5\u7528\u4f8b\u4e4b\u4e00\u53f7\u7801\u957f.bmp", 0}),
    [](const ::testing::TestParamInfo<WideCase>& info) { return std::string(info.param.name); });
// clang-format on

struct ShortCase {
  const char* name;
  const char* dir;
  const char* text;
};

class ClassNodes : public ::testing::TestWithParam<ShortCase> {};

TEST_P(ClassNodes, LongOrDeepFoldersKeepTheirLastNames) {
  EXPECT_EQ(ClassNodeText(QString::fromUtf8(GetParam().dir)).toStdString(), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    LibraryTrees, ClassNodes,
    ::testing::Values(
        ShortCase{"LastThree", "D:/data/set1/001/L/", "/set1/001/L/"},
        ShortCase{"LastTwoWhenThreeAreLong", "C:/Users/someone/Pictures/iris_database_long_name/S1001/L/", "/S1001/L/"},
        ShortCase{"ShortAndDeep", "E:/x/y/z/", "/x/y/z/"}, ShortCase{"ShortAndShallow", "E:/a/b/", "E:/a/b/"},
        ShortCase{"LongButShallow", "E:/a_very_long_folder_name_here/", "E:/a_very_long_folder_name_here/"},
        ShortCase{"RootedPath", "/data/set1/001/L/", "/set1/001/L/"}),
    [](const ::testing::TestParamInfo<ShortCase>& info) { return std::string(info.param.name); });

// A folder of `eyes` eye folders of two image files each, for the scan of
// a new library (the files are not read until a build).
void write_eye_folders(const std::string& root, int eyes) {
  for (int e = 0; e < eyes; ++e) {
    const std::string eye = root + "/eye" + std::to_string(e);
    tt::make_dirs(eye);
    for (int i = 0; i < 2; ++i) tt::write_file(eye + "/img" + std::to_string(i) + ".bmp", "not built");
  }
}

// The row at the top of a tree's viewport, counted in shown rows from the
// first (-1: none), and the rows shown in all.
int top_row(QTreeWidget& tree) {
  QTreeWidgetItem* top = tree.itemAt(QPoint(1, 1));
  int row = 0;
  for (QTreeWidgetItem* it = tree.topLevelItem(0); it; it = tree.itemBelow(it), ++row)
    if (it == top) return row;
  return -1;
}

// A library opened after another whose Warning tree was scrolled (down or
// sideways): clicked, the Warning tab shows the new tree from its top left,
// its scroll bars there too, wherever the old one was and whether its page
// was shown or hidden when the library was read.
struct ScrollCase {
  const char* name;
  bool down, sideways;   // how the old Warning tree was scrolled
  bool warning_current;  // the Warning page is shown while the file is read
};

void PrintTo(const ScrollCase& c, std::ostream* os) { *os << c.name; }

class OpenedTrees : public LibraryTrees, public ::testing::WithParamInterface<ScrollCase> {
 protected:
  void SetUp() override {
    LibraryTrees::SetUp();
    param_read(nullptr, &g_params);  // what new libraries are made with
  }
  void TearDown() override {
    LibraryTrees::TearDown();
    if (g_logFile) CloseLog();
  }
  void click_tab(int index) {
    QTabBar* bar = dlg->m_tabLibrary.TabBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, bar->tabRect(index).center());
    tt::spin();
  }
  tt::TempDir dir;
  tt::Answerer answers;
  tt::AppTitle title;
};

TEST_P(OpenedTrees, StartAtTheirTopWithTheirScrollBars) {
  const ScrollCase& c = GetParam();
  // A library of 60 eyes, not built, saved; then a new one of 100 eyes in
  // folders of long names, unsaved: each entry new, so in the Warning tree.
  write_eye_folders(dir.file("later_set_whose_long_folder_name_scrolls_sideways"), 60);
  write_eye_folders(dir.file("first_set_whose_long_folder_name_scrolls_sideways"), 100);
  answers.folder = QString::fromStdString(dir.file("later_set_whose_long_folder_name_scrolls_sideways"));
  dlg->OnLibFromFolder();
  answers.file = QString::fromStdString(dir.file("later.ilb"));
  dlg->OnLibSave();
  ASSERT_EQ(g_lib.dirty, 0) << (answers.boxes.empty() ? std::string() : answers.boxes.back().text.toStdString());
  answers.folder = QString::fromStdString(dir.file("first_set_whose_long_folder_name_scrolls_sideways"));
  dlg->OnLibFromFolder();
  ASSERT_EQ(g_lib.nEntry, 200);

  dlg->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  click_tab(1);
  QTreeCtrl& warning = dlg->m_pageWarning.m_tree;
  QScrollBar* bar = warning.verticalScrollBar();
  if (c.sideways) {
    ASSERT_GT(warning.horizontalScrollBar()->maximum(), 0);
    warning.horizontalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
  }
  if (c.down) bar->triggerAction(QAbstractSlider::SliderToMaximum);
  tt::spin();
  ASSERT_EQ(top_row(warning), bar->value());
  ASSERT_EQ(c.down, bar->value() > 0);
  if (!c.warning_current) click_tab(0);

  answers.box_answer = IDNO;  // the new library is not saved
  answers.file = QString::fromStdString(dir.file("later.ilb"));
  dlg->OnLibOpen();
  ASSERT_EQ(g_lib.nEntry, 120);
  EXPECT_EQ(dlg->m_tabLibrary.TabBar()->currentIndex(), 0);
  click_tab(1);
  ASSERT_EQ(warning.topLevelItem(0)->text(0), QStringLiteral("later (120 items)"));
  ASSERT_GT(bar->maximum(), 0);  // a tree longer than its view
  EXPECT_EQ(bar->value(), 0);
  EXPECT_EQ(bar->sliderPosition(), 0);
  EXPECT_EQ(top_row(warning), 0);  // the root, where the bar says
  EXPECT_EQ(warning.horizontalScrollBar()->value(), 0);
  EXPECT_EQ(warning.visualItemRect(warning.topLevelItem(0)).topLeft(), QPoint(0, 0));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(LibraryTrees, OpenedTrees, ::testing::Values(
    ScrollCase{"NeverScrolled",                    false, false, false},
    ScrollCase{"ScrolledDownPageHidden",           true,  false, false},
    ScrollCase{"ScrolledDownPageShown",            true,  false, true},
    ScrollCase{"ScrolledSidewaysPageHidden",       false, true,  false},
    ScrollCase{"ScrolledDownAndSidewaysPageShown", true,  true,  true}),
    [](const ::testing::TestParamInfo<ScrollCase>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
