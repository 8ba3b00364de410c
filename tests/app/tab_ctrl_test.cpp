// The tab control with its pages: attaching, selection by the program and by
// the user, the hooks, page layout, focus memory, routing and destruction.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>

#include <memory>
#include <string>

#include "app/TabPageSSL.h"
#include "app/controls/TabCtrlSSL.h"
#include "app/res/resource.h"
#include "tests/app/qt_fixture.h"

namespace {

// Records the hooks as "name tab id".
class HookTab : public CTabCtrlSSL {
 public:
  // Each hook appends one entry, so a test compares the whole sequence and its order; tests clear
  // it to drop the earlier "added" entries.
  std::vector<std::string> calls;
  // OnPageAdded hands this back to the control; the AFalseAddedHook test sets it to FALSE to see
  // which focus the control then remembers for the page.
  BOOL added_result = TRUE;

 protected:
  BOOL OnPageAdded(int i, int id) override {
    calls.push_back("added " + std::to_string(i) + " " + std::to_string(id));
    return added_result;
  }
  void OnPageShown(int i, int id) override { calls.push_back("shown " + std::to_string(i) + " " + std::to_string(id)); }
  void OnPageHiding(int i, int id) override {
    calls.push_back("hiding " + std::to_string(i) + " " + std::to_string(id));
  }
  void OnPageClosing(int i, int id) override {
    calls.push_back("closing " + std::to_string(i) + " " + std::to_string(id));
  }
};

// A page with two edit fields.
struct EditPage : QWidget {
  // Both edits are children of the page, so a page has two focusable controls and focus memory can
  // tell the first from the one last used.
  EditPage() : first(new QLineEdit(this)), second(new QLineEdit(this)) {}
  QLineEdit* first;
  QLineEdit* second;
};

// The window is 400 by 300 and the control sits at (10,10) with size 300 by 200, so page geometry
// can be checked against a 300 by 200 display area.
class TabControl : public ::testing::Test {
 protected:
  void SetUp() override {
    tt::qt_app();
    window.resize(400, 300);
    tab = new HookTab;
    // Once parented, the window deletes the control when the window is destroyed.
    tab->setParent(&window);
    tab->setGeometry(10, 10, 300, 200);
  }
  // Pages owned by the test, attached with bDelete 0.
  EditPage* add(const char* title, int id) {
    pages.push_back(std::make_unique<EditPage>());
    // AppendPage returns the new page's index, so the third page added must return 2; with bDelete
    // 0 the control never deletes the page.
    EXPECT_EQ(tab->AppendPage(QString::fromUtf8(title), id, pages.back().get(), 0), int(pages.size()) - 1);
    return pages.back().get();
  }
  // The window must be shown and active before setFocus and focusWidget give the results the focus
  // tests compare.
  void show_active() {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    tt::spin(5);
  }
  // Declared first, so it is constructed before the window and destroyed after it.
  tt::QtApp qt;
  std::vector<std::unique_ptr<EditPage>> pages;  // outlive the window
  // The window is destroyed before the pages, and the control's destruction gives the pages back,
  // so the vector alone deletes them.
  QWidget window;
  HookTab* tab;
};

// An empty control refuses index 0, a null page is refused with -1, and neither case adds an item
// or calls a hook.
TEST_F(TabControl, SelectPageOnAnEmptyControlFails) {
  EXPECT_FALSE(tab->SelectPage(0));
  EXPECT_EQ(tab->AppendPage(QStringLiteral("none"), 1, static_cast<QWidget*>(nullptr), 0), -1);
  EXPECT_EQ(tab->GetItemCount(), 0);
  EXPECT_TRUE(tab->calls.empty());
}

// The first page appended is shown at once; an index past the last page, such as 2 with two pages,
// is refused.
TEST_F(TabControl, FirstPageShowsAtOnceLaterOnesWhenSelected) {
  show_active();
  EditPage* a = add("A", 7);
  EditPage* b = add("B", 8);
  EXPECT_EQ(a->parentWidget(), tab);
  EXPECT_EQ(b->parentWidget(), tab);
  EXPECT_TRUE(a->isVisible());
  EXPECT_FALSE(b->isVisible());
  EXPECT_EQ(tab->GetCurSel(), 0);
  EXPECT_FALSE(tab->SelectPage(2));
  EXPECT_TRUE(tab->SelectPage(1));
  EXPECT_FALSE(a->isVisible());
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(tab->GetCurSel(), 1);
  // The program's selection raises no hooks.
  EXPECT_EQ(tab->calls, (std::vector<std::string>{"added 0 7", "added 1 8"}));
}

// Selecting the page already shown neither lays it out again (it keeps (33,44)) nor moves the
// focus to it.
TEST_F(TabControl, SelectingTheCurrentTabChangesNothing) {
  show_active();
  EditPage* a = add("A", 1);
  a->move(33, 44);
  a->second->setFocus();
  QWidget elsewhere(&window);
  elsewhere.setFocusPolicy(Qt::StrongFocus);
  elsewhere.show();
  elsewhere.setFocus();
  EXPECT_TRUE(tab->SelectPage(0));
  EXPECT_EQ(a->pos(), QPoint(33, 44));
  EXPECT_TRUE(a->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), &elsewhere);
}

// A page fills the display area less the tab strip, inset 4 pixels on each side; with a top strip
// 20 high the page is (4, 24, 292, 172).
TEST_F(TabControl, PagesKeepFourPixelsInsideTheDisplayArea) {
  struct Case {
    DWORD style;
    bool vertical;
    bool far;  // tabs at the bottom or on the right
  };
  const Case cases[] = {{0, false, false},
                        {TCS_BOTTOM, false, true},
                        {TCS_VERTICAL, true, false},
                        {TCS_VERTICAL | TCS_RIGHT, true, true}};
  for (const Case& c : cases) {
    tab->SetStyle(c.style);
    EditPage page;
    const int i = tab->AppendPage(QStringLiteral("Tab"), 0, &page, 0);
    const QRect r = tab->GetItemRect(i);
    const int strip = c.vertical ? r.width() : r.height();
    ASSERT_GT(strip, 0);
    QRect want;
    if (c.vertical)
      want = QRect(c.far ? 4 : strip + 4, 4, 300 - strip - 8, 200 - 8);
    else
      want = QRect(4, c.far ? 4 : strip + 4, 300 - 8, 200 - strip - 8);
    EXPECT_EQ(page.geometry(), want) << c.style;
    // The strip sits on the side the style names.
    const QRect bar = tab->TabBar()->geometry();
    if (c.vertical)
      EXPECT_EQ(c.far ? bar.right() : bar.left(), c.far ? 299 : 0);
    else
      EXPECT_EQ(c.far ? bar.bottom() : bar.top(), c.far ? 199 : 0);
    // Empties the control so each case's page, which lives for one loop pass only, is laid out as
    // index 0 again.
    tab->OnDestroy();
    tab->TabBar()->removeTab(0);
  }
}

// While the control has zero width a page's geometry is left as the test set it; after resizing to
// 300 by 200 and selecting, B gets (4, strip+4, 292, 200-strip-8).
TEST_F(TabControl, AZeroSizedControlLeavesThePageAloneUntilSelected) {
  tab->resize(0, 200);
  EditPage* a = add("A", 1);
  EditPage* b = add("B", 1);
  a->setGeometry(1, 2, 50, 60);
  b->setGeometry(5, 6, 70, 80);
  EXPECT_EQ(b->geometry(), QRect(5, 6, 70, 80));
  tab->resize(300, 200);
  tab->SelectPage(1);
  const int strip = tab->GetItemRect(1).height();
  EXPECT_EQ(b->geometry(), QRect(4, strip + 4, 292, 200 - strip - 8));
}

// A user click calls hiding for the old page and then shown for the new one, each with the page's
// id; the program's SelectPage(2) adds nothing, so the next click hides page 2.
TEST_F(TabControl, UserTabChangesCallTheHooksWithPageIds) {
  show_active();
  add("A", 10);
  EditPage* b = add("B", 20);
  add("C", 30);
  tab->calls.clear();
  tt::click_tab(tab->TabBar(), 1);
  EXPECT_EQ(tab->GetCurSel(), 1);
  EXPECT_TRUE(b->isVisible());
  EXPECT_EQ(tab->calls, (std::vector<std::string>{"hiding 0 10", "shown 1 20"}));
  tab->calls.clear();
  tab->SelectPage(2);
  tt::click_tab(tab->TabBar(), 0);
  EXPECT_EQ(tab->calls, (std::vector<std::string>{"hiding 2 30", "shown 0 10"}));
}

// A page never left yet gives its first control; after that, going back restores the control that
// had focus when the page was left by either the user or the program.
TEST_F(TabControl, FocusComesBackToTheControlLeftInAPage) {
  show_active();
  EditPage* a = add("A", 1);
  EditPage* b = add("B", 2);
  EXPECT_EQ(tab->GetFocusWindow(0), a->first);  // the first control
  a->second->setFocus();
  ASSERT_EQ(QApplication::focusWidget(), a->second);
  tt::click_tab(tab->TabBar(), 1);  // by the user
  EXPECT_EQ(QApplication::focusWidget(), b->first);
  b->second->setFocus();
  tab->SelectPage(0);  // by the program
  EXPECT_EQ(QApplication::focusWidget(), a->second);
  tt::click_tab(tab->TabBar(), 1);
  EXPECT_EQ(QApplication::focusWidget(), b->second);
}

// Tab focus on the control is passed on to the shown page's remembered control.
TEST_F(TabControl, FocusIntoTheControlLandsInItsPage) {
  show_active();
  EditPage* a = add("A", 1);
  add("B", 2);
  QLineEdit outside(&window);
  outside.show();
  outside.setFocus();
  tab->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(QApplication::focusWidget(), a->first);
  // Leaving by the program's selection remembers where the focus was.
  a->second->setFocus();
  tab->SelectPage(1);
  outside.setFocus();
  tab->SelectPage(0);
  outside.setFocus();
  tab->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(QApplication::focusWidget(), a->second);
}

// When OnPageAdded returns FALSE, the page remembers the widget that had focus at that moment.
TEST_F(TabControl, AFalseAddedHookRemembersTheFocusOfThatMoment) {
  show_active();
  QLineEdit outside(&window);
  outside.show();
  outside.setFocus();
  tab->added_result = FALSE;
  add("A", 1);
  EXPECT_EQ(tab->GetFocusWindow(0), &outside);
}

// OnDestroy calls closing from the last index to the first, deletes pages added with bDelete 1,
// and unparents and hides pages added with 0.
TEST_F(TabControl, DestructionClosesLastToFirstAndDeletesOnlyOwnedPages) {
  EditPage* kept = add("kept", 5);
  // QPointer turns null when its widget is deleted, which shows that the owned page was deleted.
  QPointer<QWidget> owned = new EditPage;
  EXPECT_EQ(tab->AppendPage(QStringLiteral("owned"), 6, owned.data(), 1), 1);
  tab->calls.clear();
  tab->OnDestroy();
  EXPECT_EQ(tab->calls, (std::vector<std::string>{"closing 1 6", "closing 0 5"}));
  EXPECT_TRUE(owned.isNull());
  EXPECT_EQ(kept->parentWidget(), nullptr);  // handed back to its owner
  EXPECT_FALSE(kept->isVisible());
  EXPECT_EQ(tab->GetPage(0), nullptr);
}

// Deleting the control unparents the page, so the unique_ptr deletes it once at the end of the
// test.
TEST_F(TabControl, DeletingTheControlLeavesOwnersTheirPages) {
  auto page = std::make_unique<EditPage>();
  tab->AppendPage(QStringLiteral("A"), 1, page.get(), 0);
  delete tab;
  EXPECT_EQ(page->parentWidget(), nullptr);
}

// A page that reports its commands; with m_bRouteCommand they also go on to
// the tab control's parent dialog.
TEST(TabPage, CommandsGoToTheParentOnlyWhenRouted) {
  tt::qt_app();
  CDialog owner(IDD_TAB_TREE);
  std::vector<UINT> seen;
  owner.MapCommand(77, [&] { seen.push_back(77); });
  CTabCtrlSSL tab(&owner);
  CTabPageSSL page(IDD_TAB_TREE);
  ASSERT_TRUE(page.Create(IDD_TAB_TREE, &owner));
  tab.AppendPage(QStringLiteral("P"), 0, &page);
  // Without routing, the page's OnCommand returns FALSE and the owner's handler for 77 does not
  // run.
  EXPECT_FALSE(page.OnCommand(MAKEWPARAM(77, BN_CLICKED), 0));
  EXPECT_TRUE(seen.empty());
  page.m_bRouteCommand = 1;
  // With m_bRouteCommand set, the command reaches the owner's handler and OnCommand returns TRUE.
  EXPECT_TRUE(page.OnCommand(MAKEWPARAM(77, BN_CLICKED), 0));
  EXPECT_EQ(seen, std::vector<UINT>{77});
  // Runs while the page still exists; local objects are destroyed in reverse order, so the page
  // goes before the control.
  tab.OnDestroy();
}

}  // namespace
