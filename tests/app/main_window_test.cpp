// The main window: geometry from its template, the toolbar's command states
// and prompts, the status bar, closing, the about box, the view refresh and the path
// helpers.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "app/AboutDlg.h"
#include "app/DlgDistri.h"
#include "app/TarvexApp.h"
#include "app/TarvexDlg.h"
#include "app/res/resource.h"
#include "framework/DialogBuilder.h"
#include "platform/clock.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/fixtures.h"

namespace {

const UINT k_buttons[] = {ID_MATCH_ONE_ONE,   ID_MATCH_ONE_MANY, ID_LIB_OPEN, ID_LIB_NEW,
                          ID_LIB_FROM_FOLDER, ID_LIB_SAVE,       ID_LOG_OPEN, ID_LIB_BUILD,
                          ID_LIB_PERFORMANCE, ID_BUTTON32789,    ID_APP_ABOUT};

// A main window whose commands all have handlers (except the H button's,
// which has none), as they will once every command is built; it records the
// commands it receives and its save calls.
class WiredDlg : public CTarvexDlg {
 public:
  WiredDlg() {
    for (UINT id : k_buttons)
      if (id != ID_BUTTON32789 && id != ID_APP_ABOUT) MapCommand(id, [this, id] { commands.push_back(id); });
  }
  int SaveLibrary(iris_lib* lib, int flags) override {
    saves.push_back({lib, flags});
    return CTarvexDlg::SaveLibrary(lib, flags);
  }
  std::vector<UINT> commands;
  std::vector<std::pair<iris_lib*, int>> saves;
};

struct State {
  bool enabled;
  bool checked;
};

std::map<UINT, State> states(CTarvexDlg* dlg) {
  dlg->OnIdleUpdateCmdUI();
  std::map<UINT, State> out;
  for (UINT id : k_buttons) {
    QAction* a = dlg->m_toolBar.ActionOf(id);
    out[id] = State{a->isEnabled(), a->isChecked()};
  }
  return out;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    tt::qt_app();
    memset(&g_lib, 0, sizeof g_lib);
    memset(&g_stats, 0, sizeof g_stats);
    param_read(nullptr, &g_lib.params);
  }
  void TearDown() override {
    delete m_dlg.data();
    memset(&g_lib, 0, sizeof g_lib);
    memset(&g_stats, 0, sizeof g_stats);
    g_mainDlg = nullptr;
  }
  template <class T = CTarvexDlg>
  T* open() {
    auto* dlg = new T;
    m_dlg = dlg;
    g_mainDlg = dlg;
    EXPECT_TRUE(dlg->CreateMain());
    return dlg;
  }
  QPointer<CTarvexDlg> m_dlg;
};

// The tab controls keep the template's arrangement below the toolbar, each at
// least as large as its template rectangle; the window holds them with the
// template's margins and both bars.
TEST_F(MainWindow, GeometryFollowsTheTemplateBelowTheToolbar) {
  CTarvexDlg* dlg = open();
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Zorvik Iris Tool"));
  const DlgBaseUnits base = dlg_base_units(dlg->font());
  const int bar = dlg->m_toolBar.height();
  const int status = dlg->m_statusBar.height();
  EXPECT_GT(bar, 16);
  EXPECT_GT(status, 0);
  EXPECT_EQ(dlg->minimumSize(), dlg->maximumSize());  // not sizeable, so no maximise box
  EXPECT_TRUE(dlg->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(dlg->m_toolBar.geometry(), QRect(0, 0, dlg->width(), bar));
  EXPECT_EQ(dlg->m_statusBar.geometry(), QRect(0, dlg->height() - status, dlg->width(), status));

  const QRect client = dlg_map_rect(QRect(0, 0, 450, 278), base);
  const QRect lib = dlg_map_rect(QRect(0, 0, 138, 276), base), src = dlg_map_rect(QRect(138, 0, 306, 132), base),
              tgt = dlg_map_rect(QRect(138, 144, 306, 132), base);
  const QRect L = dlg->m_tabLibrary.geometry().translated(0, -bar), S = dlg->m_tabSource.geometry().translated(0, -bar),
              T = dlg->m_tabTarget.geometry().translated(0, -bar);
  for (const auto& [now, units] : {std::pair{L, lib}, std::pair{S, src}, std::pair{T, tgt}}) {
    EXPECT_GE(now.width(), units.width());
    EXPECT_GE(now.height(), units.height());
  }
  EXPECT_EQ(L.topLeft(), lib.topLeft());
  EXPECT_EQ(S.topLeft(), QPoint(L.x() + L.width(), src.y()));
  EXPECT_EQ(T.x(), S.x());
  EXPECT_EQ(T.width(), S.width());
  EXPECT_EQ(T.y() - (S.y() + S.height()), tgt.y() - (src.y() + src.height()));
  EXPECT_GE(L.y() + L.height(), T.y() + T.height());
  EXPECT_EQ(dlg->width(), S.x() + S.width() + client.width() - (src.x() + src.width()));
  EXPECT_EQ(dlg->height(), bar + L.y() + L.height() + client.height() - (lib.y() + lib.height()) + status);
  EXPECT_EQ(dlg->GetDlgItem(IDC_TAB_TARGET), &dlg->m_tabTarget);
}

// With Qt's tab strip and the machine's fonts, every page shows its whole
// template: it is at least the template's size, lies inside its tab
// control's display area, and so does every control on it.
TEST_F(MainWindow, PagesShowTheirTemplatesWhole) {
  CTarvexDlg* dlg = open();
  for (CTabCtrlSSL* tab : {&dlg->m_tabLibrary, &dlg->m_tabSource, &dlg->m_tabTarget}) {
    const int strip = tab->GetItemRect(0).height();
    const QRect display(0, strip, tab->width(), tab->height() - strip);
    for (int i = 0; i < tab->GetItemCount(); ++i) {
      auto* page = dynamic_cast<CDialog*>(tab->GetPage(i));
      ASSERT_NE(page, nullptr);
      SCOPED_TRACE(tab->TabBar()->tabText(i).toStdString());
      EXPECT_GE(page->width(), page->TemplateWindowSize().width());
      EXPECT_GE(page->height(), page->TemplateWindowSize().height());
      EXPECT_TRUE(display.contains(page->geometry())) << page->geometry().x() << "," << page->geometry().y();
      for (QWidget* w : page->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        EXPECT_TRUE(page->rect().contains(w->geometry())) << w->metaObject()->className();
    }
  }
  // The tree follows its page, keeping the template's margins.
  const QWidget* tree = dlg->m_pageLibrary.GetDlgItem(IDC_TREE_LIBRARY);
  ASSERT_NE(tree, nullptr);
  const QRect t = dlg_map_rect(QRect(0, 0, 180, 270), dlg_base_units(dlg->m_pageLibrary.font()));
  const QSize grown = dlg->m_pageLibrary.size() - dlg->m_pageLibrary.TemplateWindowSize();
  EXPECT_EQ(tree->geometry(), QRect(QPoint(2, 2), t.size() + grown));
}

TEST_F(MainWindow, TabControlsHoldTheFivePages) {
  CTarvexDlg* dlg = open();
  struct Expect {
    CTabCtrlSSL* tab;
    std::vector<QString> titles;
    std::vector<QWidget*> pages;
  };
  const Expect expect[] = {
      {&dlg->m_tabLibrary,
       {"Library", "Warning", "Failed"},
       {&dlg->m_pageLibrary, &dlg->m_pageWarning, &dlg->m_pageFailed}},
      {&dlg->m_tabSource, {"SOURCE"}, {&dlg->m_pageSource}},
      {&dlg->m_tabTarget, {"TARGET"}, {&dlg->m_pageTarget}},
  };
  for (const Expect& e : expect) {
    ASSERT_EQ(e.tab->GetItemCount(), int(e.titles.size()));
    EXPECT_EQ(e.tab->GetCurSel(), 0);
    for (int i = 0; i < e.tab->GetItemCount(); ++i) {
      EXPECT_EQ(e.tab->TabBar()->tabText(i), e.titles[size_t(i)]);
      EXPECT_EQ(e.tab->GetPage(i), e.pages[size_t(i)]);
      EXPECT_EQ(e.pages[size_t(i)]->parentWidget(), e.tab);
      EXPECT_EQ(e.pages[size_t(i)]->isVisible(), i == 0);
    }
    // Each page sits 4 pixels inside the area below the tab strip.
    const int strip = e.tab->GetItemRect(0).height();
    EXPECT_EQ(e.pages[0]->geometry(), QRect(4, strip + 4, e.tab->width() - 8, e.tab->height() - strip - 8));
  }
  EXPECT_EQ(dlg->m_pageSource.m_nRole, 0);
  EXPECT_EQ(dlg->m_pageTarget.m_nRole, 1);
}

TEST_F(MainWindow, PageTemplatesGiveThePageSizes) {
  CTabIris iris;
  ASSERT_TRUE(iris.Create(IDD_TAB_IRIS, nullptr));
  EXPECT_EQ(iris.size(), dlg_map_rect(QRect(0, 0, 302, 128), dlg_base_units(iris.font())).size());
  TAB_TREE tree;
  ASSERT_TRUE(tree.Create(IDD_TAB_TREE, nullptr));
  // The tree page's sunken client edge adds two pixels on each side.
  EXPECT_EQ(tree.size(), dlg_map_rect(QRect(0, 0, 187, 274), dlg_base_units(tree.font())).size() + QSize(4, 4));
}

// At start only 1:1, open, new from folder and about are offered; a command
// without a handler (H) stays disabled even where its rule would enable it.
TEST_F(MainWindow, CommandsWithoutHandlersStayDisabled) {
  CTarvexDlg* dlg = open();
  const std::set<UINT> always = {ID_MATCH_ONE_ONE, ID_LIB_OPEN, ID_LIB_FROM_FOLDER, ID_APP_ABOUT};
  for (const auto& [id, s] : states(dlg)) EXPECT_EQ(s.enabled, always.count(id) > 0) << id;
  g_lib.nEntry = 5;
  g_lib.dirty = 1;
  g_stats.intra_total = 3;
  for (const auto& [id, s] : states(dlg)) {
    EXPECT_EQ(s.enabled, dlg->HasCommandHandler(id)) << id;
    EXPECT_FALSE(s.checked) << id;
  }
}

// The performance command opens the performance dialog on the library.
TEST_F(MainWindow, PerformanceCommandOpensThePerformanceDialog) {
  CTarvexDlg* dlg = open();
  QString seen;
  QTimer::singleShot(50, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = dynamic_cast<CDlgDistri*>(w); d && d->isVisible()) {
        seen = d->windowTitle();
        d->EndDialog(IDCANCEL);
      }
  });
  ASSERT_TRUE(dlg->OnCommand(MAKEWPARAM(ID_LIB_PERFORMANCE, BN_CLICKED), 0));
  EXPECT_EQ(seen, "Performance: ROC Curve & Hamming Distance Distributions");
}

TEST_F(MainWindow, CommandStatesFollowTheLibrary) {
  struct Case {
    const char* what;
    int entries, dirty;
    double mode, intra, inter;
    std::vector<UINT> enabled;
    bool pressed;
  };
  const std::vector<UINT> always = {ID_MATCH_ONE_ONE, ID_LIB_OPEN, ID_LIB_FROM_FOLDER, ID_APP_ABOUT};
  auto plus = [&](std::vector<UINT> more) {
    more.insert(more.end(), always.begin(), always.end());
    return more;
  };
  const Case cases[] = {
      {"empty library", 0, 0, 1, 0, 0, always, false},
      {"stats without entries", 0, 0, 1, 4, 0, plus({ID_LIB_PERFORMANCE}), false},
      {"entries, never built", 3, 0, 1, 0, 0, plus({ID_MATCH_ONE_MANY, ID_LIB_NEW, ID_LOG_OPEN, ID_LIB_BUILD}), false},
      {"entries, changed", 3, 1, 1, 0, 0, plus({ID_MATCH_ONE_MANY, ID_LIB_NEW, ID_LOG_OPEN, ID_LIB_BUILD, ID_LIB_SAVE}),
       false},
      {"built, intra pairs", 3, 1, 1, 2, 0,
       plus({ID_MATCH_ONE_MANY, ID_LIB_NEW, ID_LOG_OPEN, ID_LIB_BUILD, ID_LIB_SAVE, ID_LIB_PERFORMANCE}), false},
      {"built, inter pairs only", 3, 0, 1, 0, 6,
       plus({ID_MATCH_ONE_MANY, ID_LIB_NEW, ID_LOG_OPEN, ID_LIB_BUILD, ID_LIB_PERFORMANCE}), false},
      {"pair library", 2, 0, 256, 0, 1, plus({ID_LIB_NEW, ID_LOG_OPEN}), true},
      {"pair library, mode truncated", 2, 1, 256.9, 1, 1, plus({ID_LIB_NEW, ID_LOG_OPEN, ID_LIB_SAVE}), true},
      {"mode 257 is no pair", 2, 0, 257, 1, 0,
       plus({ID_MATCH_ONE_MANY, ID_LIB_NEW, ID_LOG_OPEN, ID_LIB_BUILD, ID_LIB_PERFORMANCE}), false},
  };
  WiredDlg* dlg = open<WiredDlg>();
  for (const Case& c : cases) {
    g_lib.nEntry = c.entries;
    g_lib.dirty = c.dirty;
    g_lib.params[MODE_] = c.mode;
    g_stats.intra_total = c.intra;
    g_stats.inter_total = c.inter;
    for (const auto& [id, s] : states(dlg)) {
      const bool want = std::find(c.enabled.begin(), c.enabled.end(), id) != c.enabled.end();
      EXPECT_EQ(s.enabled, want) << c.what << ": command " << id;
      EXPECT_EQ(s.checked, id == ID_MATCH_ONE_ONE && c.pressed) << c.what << ": command " << id;
    }
  }
}

TEST_F(MainWindow, ToolbarSendsCommandsOfEnabledButtonsOnly) {
  WiredDlg* dlg = open<WiredDlg>();
  g_lib.nEntry = 1;
  states(dlg);
  dlg->m_toolBar.ActionOf(ID_LIB_BUILD)->trigger();
  dlg->m_toolBar.ActionOf(ID_LIB_SAVE)->trigger();     // disabled: not changed
  dlg->m_toolBar.ActionOf(ID_BUTTON32789)->trigger();  // disabled: no handler
  dlg->m_toolBar.ActionOf(ID_MATCH_ONE_ONE)->trigger();
  EXPECT_EQ(dlg->commands, (std::vector<UINT>{ID_LIB_BUILD, ID_MATCH_ONE_ONE}));
  // Pressing 1:1 does not latch it: the next idle time puts the state back.
  EXPECT_FALSE(states(dlg)[ID_MATCH_ONE_ONE].checked);
}

TEST_F(MainWindow, OnlyTheOneToOneButtonHasATooltip) {
  CTarvexDlg* dlg = open();
  EXPECT_TRUE(dlg->m_toolBar.GetBarStyle() & CBRS_TOOLTIPS);
  for (UINT id : k_buttons)
    EXPECT_EQ(dlg->m_toolBar.ActionOf(id)->toolTip(), id == ID_MATCH_ONE_ONE ? QStringLiteral("1:1") : QString()) << id;
  EXPECT_EQ(dlg->m_toolBar.GetCount(), 16);
  EXPECT_EQ(dlg->m_toolBar.iconSize(), QSize(16, 16));
}

TEST_F(MainWindow, StatusBarPanesAndClock) {
  CTarvexDlg* dlg = open();
  CDlgStatusBar& bar = dlg->m_statusBar;
  ASSERT_EQ(bar.GetCount(), 3);
  EXPECT_EQ(bar.GetItemID(0), UINT(ID_SEPARATOR));
  EXPECT_EQ(bar.GetItemID(1), UINT(ID_INDICATOR_SPACER));
  EXPECT_EQ(bar.GetItemID(2), UINT(ID_INDICATOR_CLOCK));
  EXPECT_TRUE(bar.GetPaneStyle(0) & SBPS_STRETCH);
  EXPECT_EQ(bar.GetPaneText(0), QString());
  EXPECT_EQ(bar.GetPaneText(1), QString(14, u' '));
  const QFontMetrics fm(bar.font());
  EXPECT_GE(bar.GetPaneLabel(2)->width(), fm.horizontalAdvance(QStringLiteral("HH:MM")));
  EXPECT_GT(bar.GetPaneLabel(0)->width(), bar.GetPaneLabel(1)->width());

  setenv("LC_ALL", "C", 1);
  dlg->OnIdleUpdateCmdUI();
  char16_t now[12];
  time_of_day_text(now, 12, false);
  EXPECT_EQ(bar.GetPaneText(2), QString::fromUtf16(now));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\d:\\d\\d$")).match(bar.GetPaneText(2)).hasMatch())
      << bar.GetPaneText(2).toStdString();
  EXPECT_EQ(bar.GetPaneLabel(2)->text(), bar.GetPaneText(2));
  EXPECT_EQ(bar.GetPaneText(1), QString(14, u' '));  // no handler: left as it was
}

TEST_F(MainWindow, StatusMessageTakesTheFirstLineOfItsString) {
  CTarvexDlg* dlg = open();
  EXPECT_EQ(dlg->SetStatusMessage(ID_MATCH_ONE_ONE), UINT(AFX_IDS_IDLEMESSAGE));
  EXPECT_EQ(dlg->m_statusBar.GetPaneText(0), QStringLiteral("one-one matching"));
  // A string that does not exist, or id 0, leaves the pane as it is.
  EXPECT_EQ(dlg->SetStatusMessage(4242), UINT(ID_MATCH_ONE_ONE));
  EXPECT_EQ(dlg->SetStatusMessage(0), 4242u);
  EXPECT_EQ(dlg->m_statusBar.GetPaneText(0), QStringLiteral("one-one matching"));
  dlg->SetIndicatorText(ID_SEPARATOR, QStringLiteral("save successfully to x.ilb"));
  EXPECT_EQ(dlg->m_statusBar.GetPaneText(0), QStringLiteral("save successfully to x.ilb"));
  dlg->SetIndicatorText(ID_INDICATOR_SPACER, QStringLiteral("s"));
  EXPECT_EQ(dlg->m_statusBar.GetPaneText(1), QStringLiteral("s"));
  dlg->SetIndicatorText(9999, QStringLiteral("nowhere"));  // no such pane
}

// While the pointer is over a toolbar button whose command has a string, the
// message pane shows the string's prompt; when it leaves, the pane shows
// again what it showed before. A button whose command has no string shows
// nothing new; a text written to the pane while the pointer is over a button
// stays after it leaves. The pointer moves as a user's does, over the window.
struct FlyBy {
  const char* name;
  QString before;              // the pane's text first
  std::vector<UINT> path;      // the buttons the pointer goes over, in turn
  QString written;             // written to the pane while over the last (empty: nothing)
  std::vector<QString> shown;  // the pane over each button
  QString after;               // once the pointer left the toolbar
};

void PrintTo(const FlyBy& c, std::ostream* os) { *os << c.name; }

class FlyBys : public MainWindow, public ::testing::WithParamInterface<FlyBy> {};

TEST_P(FlyBys, ShowThePromptWhileOverTheButton) {
  const FlyBy& c = GetParam();
  CTarvexDlg* dlg = open();
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
  // A move to where the pointer already is does nothing: the first brings it
  // into this window.
  const QPoint away = dlg->m_tabSource.geometry().center();
  QTest::mouseMove(dlg->windowHandle(), away + QPoint(1, 1));
  QTest::mouseMove(dlg->windowHandle(), away);
  dlg->SetIndicatorText(ID_SEPARATOR, c.before);
  std::vector<QString> shown;
  for (UINT id : c.path) {
    QWidget* button = dlg->m_toolBar.widgetForAction(dlg->m_toolBar.ActionOf(id));
    ASSERT_NE(button, nullptr) << id;
    QTest::mouseMove(dlg->windowHandle(), button->mapTo(dlg, button->rect().center()));
    shown.push_back(dlg->m_statusBar.GetPaneText(0));
  }
  if (!c.written.isEmpty()) dlg->SetIndicatorText(ID_SEPARATOR, c.written);
  QTest::mouseMove(dlg->windowHandle(), away);
  EXPECT_EQ(shown, c.shown);
  EXPECT_EQ(dlg->m_statusBar.GetPaneText(0), c.after);
  EXPECT_EQ(dlg->m_statusBar.GetPaneLabel(0)->text(), c.after);
}

const QString k_saved = QStringLiteral("save successfully to /tmp/eyes.ilb");
const QString k_prompt = QStringLiteral("one-one matching");

// clang-format off
INSTANTIATE_TEST_SUITE_P(MainWindow, FlyBys, ::testing::Values(
    FlyBy{"EmptyPaneComesBack",  QString(), {ID_MATCH_ONE_ONE},                QString(), {k_prompt},             QString()},
    FlyBy{"EarlierTextComesBack", k_saved,  {ID_MATCH_ONE_ONE},                QString(), {k_prompt},             k_saved},
    FlyBy{"NoStringNothingNew",   k_saved,  {ID_LIB_OPEN, ID_MATCH_ONE_MANY},  QString(), {k_saved, k_saved},     k_saved},
    FlyBy{"OnToAnotherButton",    k_saved,  {ID_MATCH_ONE_ONE, ID_MATCH_ONE_MANY}, QString(), {k_prompt, k_saved}, k_saved},
    FlyBy{"WrittenMeanwhileStays", QString(), {ID_MATCH_ONE_ONE},              k_saved,   {k_prompt},             k_saved}),
    [](const ::testing::TestParamInfo<FlyBy>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(MainWindow, EnterEscAndTheCloseBoxEndTheWindowAfterTheSavePrompt) {
  enum How { ENTER, ESC, CLOSE_BOX };
  for (How how : {ENTER, ESC, CLOSE_BOX}) {
    tt::Answerer answers;
    answers.box_answer = IDNO;  // nothing is saved, and nothing is asked further
    g_lib.dirty = 1;
    WiredDlg* dlg = open<WiredDlg>();
    if (how == ENTER)
      tt::key(dlg, Qt::Key_Return);
    else if (how == ESC)
      tt::key(dlg, Qt::Key_Escape);
    else
      dlg->close();
    ASSERT_EQ(dlg->saves.size(), 1u) << how;
    EXPECT_EQ(dlg->saves[0].first, &g_lib);
    EXPECT_EQ(dlg->saves[0].second, SAVE_PROMPT);
    EXPECT_EQ(answers.boxes.size(), 1u);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(dlg->HasWindow());
    tt::settle();
    EXPECT_TRUE(m_dlg.isNull()) << "the window deletes itself, way " << how;
    EXPECT_EQ(g_mainDlg, nullptr);
  }
}

// The focus sits in a tab page, as it does whenever the user works in the
// window: Enter and Esc there are the window's (its OK and Cancel, with the
// save prompt), as keys of a page that is a control of the main window. The
// page itself neither closes nor hides: with Cancel answered the window and
// the page stay.
struct PageKey {
  const char* name;
  int key;
  int answer;  // to the save prompt of a changed library
  bool closes;
};

class PageKeys : public MainWindow, public ::testing::WithParamInterface<PageKey> {};

TEST_P(PageKeys, GoToTheMainWindow) {
  const PageKey& c = GetParam();
  tt::Answerer answers;
  answers.box_answer = c.answer;
  enum Focus { LIBRARY_TREE, SOURCE_EYE };
  for (Focus focus : {LIBRARY_TREE, SOURCE_EYE}) {
    g_lib.dirty = 1;
    answers.boxes.clear();
    WiredDlg* dlg = open<WiredDlg>();
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
    QWidget* target = focus == LIBRARY_TREE ? static_cast<QWidget*>(&dlg->m_pageLibrary.m_tree)
                                            : static_cast<QWidget*>(&dlg->m_pageSource.m_ctrlEye);
    target->setFocus(Qt::OtherFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), target) << focus;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(c.key));
    ASSERT_EQ(dlg->saves.size(), 1u) << focus;
    EXPECT_EQ(dlg->saves[0].second, SAVE_PROMPT);
    ASSERT_EQ(answers.boxes.size(), 1u) << focus;
    EXPECT_EQ(answers.boxes[0].type & MB_TYPEMASK, UINT(MB_YESNOCANCEL));
    tt::settle();
    if (c.closes) {
      EXPECT_TRUE(m_dlg.isNull()) << focus;
      continue;
    }
    ASSERT_FALSE(m_dlg.isNull()) << focus;
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(dlg->HasWindow());
    EXPECT_TRUE(dlg->m_pageLibrary.isVisible());
    EXPECT_TRUE(dlg->m_pageSource.isVisible());
    delete dlg;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(MainWindow, PageKeys, ::testing::Values(
    PageKey{"EnterNo",       Qt::Key_Return, IDNO,     true},
    PageKey{"KeypadEnterNo", Qt::Key_Enter,  IDNO,     true},
    PageKey{"EscNo",         Qt::Key_Escape, IDNO,     true},
    PageKey{"EnterCancel",   Qt::Key_Return, IDCANCEL, false},
    PageKey{"EscCancel",     Qt::Key_Escape, IDCANCEL, false}),
    [](const ::testing::TestParamInfo<PageKey>& info) { return std::string(info.param.name); });
// clang-format on

TEST_F(MainWindow, RefreshNamesTheSourcePage) {
  CTarvexDlg* dlg = open();
  dlg->RefreshViews(REFRESH_TREES);
  EXPECT_EQ(dlg->m_pageSource.GetWindowText(), QStringLiteral("tarvex_source"));
  EXPECT_TRUE(dlg->isVisible());
}

TEST_F(MainWindow, AboutBoxFromTheQuestionMark) {
  CTarvexDlg* dlg = open();
  tt::Answerer answers;
  CAboutDlg::m_strWebPage.clear();
  struct Seen {
    QString caption, version, ok;
    bool logo = false;
    bool still_open = false;
  } seen;
  QTimer::singleShot(0, [&] {
    auto* box = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    seen.caption = box->windowTitle();
    seen.version = qobject_cast<QLabel*>(box->GetDlgItem(IDC_VERSION))->text();
    seen.ok = qobject_cast<QPushButton*>(box->GetDlgItem(IDOK))->text();
    QWidget* logo = box->GetDlgItem(IDC_LOGO);
    seen.logo = logo && logo->size() == QSize(120, 53);
    tt::click(logo, QPoint(5, 5), true);  // no address: nothing opens
    CAboutDlg::m_strWebPage = QStringLiteral("https://example.org/tarvex");
    tt::click(logo, QPoint(5, 5), true);
    seen.still_open = box->isVisible();
    tt::key(box, Qt::Key_Return);  // the default button, OK
  });
  dlg->m_toolBar.ActionOf(ID_APP_ABOUT)->trigger();
  CAboutDlg::m_strWebPage.clear();
  EXPECT_EQ(seen.caption, QStringLiteral("About Tarvex"));
  EXPECT_EQ(seen.version, QStringLiteral("Tarvex Version 1.0 beta"));
  EXPECT_EQ(seen.ok, QStringLiteral("OK"));
  EXPECT_TRUE(seen.logo);
  EXPECT_TRUE(seen.still_open);
  EXPECT_EQ(answers.opened, (std::vector<QString>{"https://example.org/tarvex"}));
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_TRUE(dlg->isVisible());
}

// Saves pictures of the window for looking at it: TARVEX_SCREENSHOT names a
// folder. Without it, checks only that the toolbar images were drawn.
TEST_F(MainWindow, Picture) {
  WiredDlg* dlg = open<WiredDlg>();
  g_lib.nEntry = 4;
  g_lib.dirty = 1;
  g_stats.intra_total = 1;
  dlg->OnIdleUpdateCmdUI();
  tt::spin();
  const QImage shot = dlg->grab().toImage();
  EXPECT_EQ(shot.size(), dlg->size() * dlg->devicePixelRatio());
  // The about button's blue question mark is on the toolbar.
  const QRect about = dlg->m_toolBar.actionGeometry(dlg->m_toolBar.ActionOf(ID_APP_ABOUT));
  int blue = 0;
  for (int y = about.top(); y <= about.bottom(); ++y)
    for (int x = about.left(); x <= about.right(); ++x) {
      const QColor c = shot.pixelColor(x, y);
      blue += c.blue() > 180 && c.red() < 80;
    }
  EXPECT_GT(blue, 20);
  const QString folder = qEnvironmentVariable("TARVEX_SCREENSHOT");
  if (folder.isEmpty()) return;
  shot.save(folder + QStringLiteral("/tarvex_main.png"));
  const QRect strip(0, 0, 330, dlg->m_toolBar.height());
  shot.copy(strip).scaled(strip.size() * 4).save(folder + QStringLiteral("/tarvex_toolbar.png"));
  CTarvexDlg* plain = new CTarvexDlg;
  plain->CreateMain();
  plain->OnIdleUpdateCmdUI();
  tt::spin();
  const QImage start = plain->grab().toImage();
  start.save(folder + QStringLiteral("/tarvex_start.png"));
  start.copy(strip).scaled(strip.size() * 4).save(folder + QStringLiteral("/tarvex_toolbar_start.png"));
  {
    CAboutDlg about_box(plain);
    QTimer::singleShot(50, [&] {
      about_box.grab().save(folder + QStringLiteral("/tarvex_about.png"));
      about_box.EndDialog(IDOK);
    });
    about_box.DoModal();
  }
  delete plain;
}

TEST(PathFunctions, TitleAndFolderOfAPath) {
  struct Case {
    const char* path;
    const char* title;
    const char* dir;
  };
  const Case cases[] = {
      {"/eyes/001/L1.bmp", "L1", "/eyes/001/"},
      {"L1.bmp", "L1", ""},
      {"/eyes/001/", "", "/eyes/001/"},
      {"/a.b/c", "c", "/a.b/"},
      {"/x/lib.v2.ilb", "lib.v2", "/x/"},
      {"Untitled_1.ilb", "Untitled_1", ""},
      {"", "", ""},
      {"/", "", "/"},
      {"/dir/.bmp", "", "/dir/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetPathTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title)) << c.path;
    EXPECT_EQ(GetPathDir(QString::fromUtf8(c.path)), QString::fromUtf8(c.dir)) << c.path;
  }
  const QString deep = QStringLiteral("/") + QString(300, u'd') + QStringLiteral("/") + QString(300, u'n') + ".jpg";
  EXPECT_EQ(GetPathTitle(deep), QString(300, u'n'));
  EXPECT_EQ(GetPathDir(deep).size(), 302);
}

}  // namespace
