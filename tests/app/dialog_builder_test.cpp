// Dialog templates into widgets: dialog-unit conversion, the window classes,
// control styles, bound members, and the keys and commands of a dialog (Enter
// on a focused button presses it).
#include <gtest/gtest.h>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/res/resource.h"
#include "framework/Dialog.h"
#include "framework/DialogBuilder.h"
#include "tests/app/qt_fixture.h"

namespace {

TEST(DialogUnits, MulDivRoundsHalfAwayFromZero) {
  struct Case {
    int v, num, den, want;
  };
  const Case cases[] = {{450, 6, 4, 675}, {278, 13, 8, 452}, {1, 6, 4, 2},  {3, 13, 8, 5},   {5, 1, 2, 3},
                        {-5, 1, 2, -3},   {7, 1, 2, 4},      {0, 13, 8, 0}, {10, 3, -4, -8}, {1, 1, 0, -1}};
  for (const Case& c : cases) EXPECT_EQ(dlg_mul_div(c.v, c.num, c.den), c.want) << c.v << "*" << c.num << "/" << c.den;
}

TEST(DialogUnits, RectanglesConvertEachPartOnItsOwn) {
  // The base units of the platform's 8-point dialog font: 6 x 13.
  const DlgBaseUnits base{6, 13};
  EXPECT_EQ(dlg_map_rect(QRect(0, 0, 450, 278), base), QRect(0, 0, 675, 452));
  EXPECT_EQ(dlg_map_rect(QRect(138, 144, 306, 132), base), QRect(207, 234, 459, 215));
  // 1 + 1 unit is not always one 2-unit step: each value is rounded alone.
  EXPECT_EQ(dlg_map_rect(QRect(1, 1, 1, 1), base), QRect(2, 2, 2, 2));
}

TEST(DialogUnits, BaseUnitsComeFromTheDialogFont) {
  tt::qt_app();
  DlgTemplate t;
  QFont small = dlg_font(t);
  t.points = 16;
  QFont large = dlg_font(t);
  const DlgBaseUnits a = dlg_base_units(small), b = dlg_base_units(large);
  EXPECT_GT(a.cx, 3);
  EXPECT_GT(a.cy, a.cx);
  EXPECT_GT(b.cx, a.cx);
  EXPECT_GT(b.cy, a.cy);
  EXPECT_EQ(a.cy, QFontMetrics(small).height());
}

DlgTemplate sample() {
  DlgTemplate t;
  t.id = 1;
  t.cx = 200;
  t.cy = 100;
  auto add = [&](int id, const char* cls, const char* text, QRect r, DWORD style) {
    t.controls.push_back(CtrlTemplate{id, cls, text, r.x(), r.y(), r.width(), r.height(), WS_CHILD | style});
  };
  add(10, "Static", "&Name && more", QRect(4, 4, 60, 8), WS_VISIBLE);
  add(11, "STATIC", "100&", QRect(4, 14, 60, 8), WS_VISIBLE | SS_NOPREFIX);
  add(12, "Edit", "", QRect(4, 24, 60, 12), WS_VISIBLE | WS_BORDER | WS_TABSTOP | WS_DISABLED);
  add(13, "Button", "Hidden", QRect(4, 40, 50, 14), 0);
  add(IDOK, "Button", "OK", QRect(140, 4, 50, 14), WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
  add(15, "Static", "IDB_LOGO", QRect(4, 60, 10, 10), WS_VISIBLE | SS_BITMAP | SS_NOTIFY);
  return t;
}

TEST(DialogBuilder, ControlsTakeTheirTemplatesTextStyleAndPlace) {
  tt::qt_app();
  QWidget dlg;
  std::vector<std::pair<int, int>> commands;
  QLineEdit bound;
  const DlgTemplate t = sample();
  ASSERT_TRUE(dlg_build(&dlg, t, {{12, &bound}}, QPoint(2, 3), [&](int id, int code) {
    commands.push_back({id, code});
  }));
  const DlgBaseUnits base = dlg_base_units(dlg.font());
  auto* name = qobject_cast<QLabel*>(dlg_item(&dlg, 10));
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), QStringLiteral("Name & more"));
  EXPECT_EQ(name->geometry(), dlg_map_rect(QRect(4, 4, 60, 8), base).translated(2, 3));
  EXPECT_EQ(qobject_cast<QLabel*>(dlg_item(&dlg, 11))->text(), QStringLiteral("100&"));
  EXPECT_EQ(dlg_item(&dlg, 12), &bound);
  EXPECT_EQ(bound.parentWidget(), &dlg);
  EXPECT_FALSE(bound.isEnabled());
  EXPECT_EQ(bound.focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(dlg_style(&bound) & WS_BORDER);
  dlg.show();
  EXPECT_FALSE(dlg_item(&dlg, 13)->isVisible());
  EXPECT_TRUE(dlg_item(&dlg, IDOK)->isVisible());
  EXPECT_TRUE(qobject_cast<QPushButton*>(dlg_item(&dlg, IDOK))->isDefault());
  EXPECT_FALSE(qobject_cast<QPushButton*>(dlg_item(&dlg, 13))->isDefault());
  // A picture static takes its image's size.
  EXPECT_EQ(dlg_item(&dlg, 15)->size(), QSize(120, 53));

  qobject_cast<QPushButton*>(dlg_item(&dlg, IDOK))->click();
  tt::click(dlg_item(&dlg, 15), QPoint(3, 3), true);
  EXPECT_EQ(commands, (std::vector<std::pair<int, int>>{{IDOK, BN_CLICKED}, {15, STN_CLICKED}, {15, STN_DBLCLK}}));
  EXPECT_EQ(dlg_item(&dlg, 99), nullptr);
}

// A member bound by data exchange is the control: it shows the template's
// text and has its styles and default role, as a control the builder makes.
TEST(DialogBuilder, BoundMembersKeepTheirTemplatesTextStyleAndDefaultRole) {
  tt::qt_app();
  DlgTemplate t;
  t.cx = 200;
  t.cy = 100;
  t.controls = {CtrlTemplate{IDOK, "Button", "&Start", 4, 4, 50, 14, WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON},
                CtrlTemplate{21, "Static", "Entries: &all", 4, 24, 80, 8, WS_CHILD | WS_VISIBLE | SS_CENTER},
                CtrlTemplate{22, "Edit", "0.36", 4, 36, 40, 12, WS_CHILD | WS_VISIBLE | WS_BORDER | ES_READONLY},
                CtrlTemplate{23, "Button", "Group", 60, 4, 80, 40, WS_CHILD | WS_VISIBLE | BS_GROUPBOX}};
  QWidget dlg;
  QPushButton ok;
  QLabel label;
  QLineEdit edit;
  QGroupBox group;
  ASSERT_TRUE(dlg_build(&dlg, t, {{IDOK, &ok}, {21, &label}, {22, &edit}, {23, &group}}, QPoint(), [](int, int) {}));
  EXPECT_EQ(ok.text(), QStringLiteral("&Start"));
  EXPECT_TRUE(ok.isDefault());
  EXPECT_EQ(dlg_style(&ok), WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON);
  EXPECT_EQ(label.text(), QStringLiteral("Entries: all"));
  EXPECT_TRUE(label.alignment() & Qt::AlignHCenter);
  EXPECT_EQ(edit.text(), QStringLiteral("0.36"));
  EXPECT_TRUE(edit.isReadOnly());
  EXPECT_EQ(group.title(), QStringLiteral("Group"));
  int id = 0;
  ASSERT_TRUE(dlg_control_id(&label, &id));
  EXPECT_EQ(id, 21);
  EXPECT_FALSE(dlg_control_id(&dlg, &id));
}

// The about box with its OK button bound to a member that is disabled, as a
// dialog disables OK while its worker runs.
class BoundOkDialog : public CDialog {
 public:
  BoundOkDialog() : CDialog(IDD_ABOUTBOX) {}
  QPushButton m_ok;
  std::vector<std::string> calls;

 protected:
  void DoDataExchange(CDataExchange* pDX) override { DDX_Control(pDX, IDOK, m_ok); }
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    m_ok.setEnabled(false);
    return TRUE;
  }
  void OnOK() override {
    calls.push_back("ok");
    CDialog::OnOK();
  }
  void OnCancel() override {
    calls.push_back("cancel");
    CDialog::OnCancel();
  }
};

TEST(DialogKeys, EnterDoesNotEndADialogWhoseBoundDefaultButtonIsDisabled) {
  tt::qt_app();
  BoundOkDialog dlg;
  QTimer::singleShot(0, [&] {
    tt::key(&dlg, Qt::Key_Return);
    tt::key(&dlg, Qt::Key_Escape);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.calls, std::vector<std::string>{"cancel"});
}

// Overlapping controls: the template's first takes the click, as the
// platform stacks them; a group box takes none, whatever its place.
struct StackCase {
  const char* name;
  std::vector<CtrlTemplate> controls;
  QPoint at;  // dialog units
  std::vector<int> clicked;
};

class Stacking : public ::testing::TestWithParam<StackCase> {};

TEST_P(Stacking, TheFirstControlOfTheTemplateTakesTheClick) {
  tt::qt_app();
  DlgTemplate t;
  t.cx = 200;
  t.cy = 100;
  t.controls = GetParam().controls;
  QWidget dlg;
  std::vector<int> clicked;
  ASSERT_TRUE(dlg_build(&dlg, t, {}, QPoint(), [&](int id, int) { clicked.push_back(id); }));
  dlg.resize(dlg_map_rect(QRect(0, 0, t.cx, t.cy), dlg_base_units(dlg.font())).size());
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  const QPoint at = dlg_map_rect(QRect(GetParam().at, QSize(0, 0)), dlg_base_units(dlg.font())).topLeft();
  // A click on the window, which finds the widget under the point itself.
  QTest::mouseClick(dlg.windowHandle(), Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(clicked, GetParam().clicked);
}

const DWORD k_push = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
const DWORD k_group = WS_CHILD | WS_VISIBLE | BS_GROUPBOX;

INSTANTIATE_TEST_SUITE_P(
    DialogBuilder, Stacking,
    ::testing::Values(
        // IDD_DISTRI's "Re Coding" button lies under a group box listed after it.
        StackCase{"GroupBoxListedAfterAButton",
                  {{10, "Button", "Re Coding", 20, 20, 50, 14, k_push}, {11, "Button", "", 10, 10, 150, 60, k_group}},
                  QPoint(45, 27),
                  {10}},
        StackCase{"GroupBoxListedBeforeAButton",
                  {{11, "Button", "", 10, 10, 150, 60, k_group}, {10, "Button", "Re Coding", 20, 20, 50, 14, k_push}},
                  QPoint(45, 27),
                  {10}},
        StackCase{"TwoButtonsTheFirstOnTop",
                  {{10, "Button", "A", 20, 20, 50, 14, k_push}, {12, "Button", "B", 40, 20, 50, 14, k_push}},
                  QPoint(60, 27),
                  {10}},
        StackCase{"TheSecondButtonWhereTheFirstIsNot",
                  {{10, "Button", "A", 20, 20, 50, 14, k_push}, {12, "Button", "B", 40, 20, 50, 14, k_push}},
                  QPoint(85, 27),
                  {12}},
        StackCase{"AGroupBoxAloneTakesNoClick", {{11, "Button", "Box", 10, 10, 150, 60, k_group}}, QPoint(80, 40), {}}),
    [](const ::testing::TestParamInfo<StackCase>& info) { return std::string(info.param.name); });

// A window of fixed size offers no maximise box (it could not be maximised
// without also being resized); a sizeable one keeps the box its style asks for.
TEST(DialogFrame, MaximiseBoxOnlyOnSizeableWindows) {
  struct Case {
    DWORD style;
    bool minimise, maximise;
  };
  const DWORD base = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  const Case cases[] = {{base | DS_MODALFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX, true, false},
                        {base | WS_THICKFRAME | WS_MAXIMIZEBOX, false, true},
                        {base | WS_THICKFRAME, false, false},
                        {base | DS_MODALFRAME, false, false}};
  for (const Case& c : cases) {
    const Qt::WindowFlags f = dlg_window_flags(c.style, false);
    EXPECT_EQ(bool(f & Qt::WindowMinimizeButtonHint), c.minimise) << std::hex << c.style;
    EXPECT_EQ(bool(f & Qt::WindowMaximizeButtonHint), c.maximise) << std::hex << c.style;
    EXPECT_TRUE(f & Qt::WindowCloseButtonHint);
  }
}

TEST(DialogBuilder, AnUnknownWindowClassFailsTheWholeDialog) {
  tt::qt_app();
  DlgTemplate t = sample();
  t.controls.push_back(CtrlTemplate{20, "Q_NO_SUCH_CTRL", "", 0, 0, 5, 5, WS_CHILD | WS_VISIBLE});
  QWidget dlg;
  QLineEdit bound;
  EXPECT_FALSE(dlg_build(&dlg, t, {{12, &bound}}, QPoint(), [](int, int) {}));
  EXPECT_EQ(dlg_item(&dlg, 10), nullptr);  // what was made is gone again
  // Once registered, the class builds; the registration is the test's own
  // and goes with it.
  struct Registered {
    Registered() {
      dlg_register_class("Q_No_Such_Ctrl", [](const CtrlTemplate&) { return new QWidget; });
    }
    ~Registered() { dlg_unregister_class("q_no_such_ctrl"); }
  } registered;
  QWidget again;
  EXPECT_TRUE(dlg_build(&again, t, {}, QPoint(), [](int, int) {}));
  EXPECT_NE(dlg_item(&again, 20), nullptr);
}

// A modal dialog from the about box's template that records how it ends.
class EndingDialog : public CDialog {
 public:
  EndingDialog() : CDialog(IDD_ABOUTBOX) {}
  std::vector<std::string> calls;

 protected:
  void OnOK() override {
    calls.push_back("ok");
    CDialog::OnOK();
  }
  void OnCancel() override {
    calls.push_back("cancel");
    CDialog::OnCancel();
  }
};

TEST(DialogKeys, EnterPressesTheDefaultButtonEscAndCloseCancel) {
  tt::qt_app();
  struct Case {
    const char* how;
    int result;
    const char* call;
  };
  const Case cases[] = {{"enter", IDOK, "ok"}, {"esc", IDCANCEL, "cancel"}, {"close", IDCANCEL, "cancel"}};
  for (const Case& c : cases) {
    EndingDialog dlg;
    const std::string how = c.how;
    QTimer::singleShot(0, [&] {
      if (how == "enter")
        tt::key(&dlg, Qt::Key_Return);
      else if (how == "esc")
        tt::key(&dlg, Qt::Key_Escape);
      else
        dlg.close();
    });
    EXPECT_EQ(dlg.DoModal(), c.result) << c.how;
    EXPECT_EQ(dlg.calls, std::vector<std::string>{c.call}) << c.how;
    EXPECT_FALSE(dlg.HasWindow());
  }
}

// A modal dialog from one of the application's templates, whose buttons
// other than OK and Cancel record their clicks.
class KeyedDialog : public CDialog {
 public:
  explicit KeyedDialog(UINT id) : CDialog(id) {
    for (int button : {IDC_REBUILD, IDC_PERFORMANCE})
      MapCommand(
          button, [this, button] { clicks.push_back(button); }, BN_CLICKED);
  }
  std::vector<int> clicks;
};

// Enter on a push button that has the focus presses that button, the
// dialog's default button or not; Enter on another control presses the
// default button (OK). The default frame shows where Enter goes: on the
// focused push button, else on the template's default button, and on one
// button only, however the focus got there: as the dialog opens (its first
// tab stop), by Tab, by a click, kept while another window came to the
// front and went again, or put there by the program while another window
// was in front (as the data exchange puts it on a field after its message
// box), the dialog having opened with the focus on its first tab stop.
enum Arrival { OPENED, TAB, CLICK, FRONT_AGAIN, SET_BEHIND };

struct FocusedEnter {
  const char* name;
  UINT dialog;
  Arrival arrival;
  int focus;                // the control the focus goes to (FRONT_AGAIN: by Tab first; SET_BEHIND: set)
  int result;               // how the dialog ends (Esc ends it when Enter did not)
  std::vector<int> clicks;  // of the buttons other than OK and Cancel, a click that brought the focus included
  int frame;                // the button with the default frame while the focus is there, which Enter presses
};

void PrintTo(const FocusedEnter& c, std::ostream* os) { *os << c.name; }

class FocusedEnters : public ::testing::TestWithParam<FocusedEnter> {
 protected:
  tt::QtApp app;
};

TEST_P(FocusedEnters, PressTheFramedButton) {
  const FocusedEnter& c = GetParam();
  KeyedDialog dlg(c.dialog);
  bool reached = false;
  std::vector<QPushButton*> framed, pressed;
  QTimer::singleShot(0, [&] {
    dlg.activateWindow();
    if (!QTest::qWaitForWindowActive(&dlg)) return dlg.EndDialog(-2);
    QWidget* target = dlg.GetDlgItem(c.focus);
    if (c.arrival == CLICK) QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
    if (c.arrival == TAB || c.arrival == FRONT_AGAIN)
      for (int i = 0; i < 20 && QApplication::focusWidget() != target; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &dlg, Qt::Key_Tab);
    if (c.arrival == FRONT_AGAIN && !tt::front_after_another(&dlg)) return dlg.EndDialog(-3);
    if (c.arrival == SET_BEHIND && !tt::front_after_another(&dlg, [target] { target->setFocus(Qt::OtherFocusReason); }))
      return dlg.EndDialog(-3);
    reached = QApplication::focusWidget() == target;
    framed = tt::framed_buttons(&dlg);
    {
      tt::PressWatch watch(&dlg);
      if (reached) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      pressed = watch.pressed;
    }
    if (dlg.isVisible()) QTimer::singleShot(0, [&] { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); });
  });
  EXPECT_EQ(dlg.DoModal(), c.result);
  EXPECT_TRUE(reached);
  EXPECT_EQ(dlg.clicks, c.clicks);
  auto* want = qobject_cast<QPushButton*>(dlg.GetDlgItem(c.frame));
  EXPECT_EQ(framed, std::vector<QPushButton*>{want});
  EXPECT_EQ(pressed, framed);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(DialogKeys, FocusedEnters, ::testing::Values(
    FocusedEnter{"AboutBoxOpenedOk",             IDD_ABOUTBOX, OPENED,      IDOK,            IDOK,     {},                                 IDOK},
    FocusedEnter{"AboutBoxOk",                   IDD_ABOUTBOX, TAB,         IDOK,            IDOK,     {},                                 IDOK},
    FocusedEnter{"BuildOpenedRebuild",           IDD_BUILD,    OPENED,      IDC_REBUILD,     IDCANCEL, {IDC_REBUILD},                      IDC_REBUILD},
    FocusedEnter{"BuildOpenedRebuildFrontAgain", IDD_BUILD,    FRONT_AGAIN, IDC_REBUILD,     IDCANCEL, {IDC_REBUILD},                      IDC_REBUILD},
    FocusedEnter{"BuildCancel",                  IDD_BUILD,    TAB,         IDCANCEL,        IDCANCEL, {},                                 IDCANCEL},
    FocusedEnter{"BuildCancelFrontAgain",        IDD_BUILD,    FRONT_AGAIN, IDCANCEL,        IDCANCEL, {},                                 IDCANCEL},
    FocusedEnter{"BuildRebuild",                 IDD_BUILD,    TAB,         IDC_REBUILD,     IDCANCEL, {IDC_REBUILD},                      IDC_REBUILD},
    FocusedEnter{"BuildPerformance",             IDD_BUILD,    TAB,         IDC_PERFORMANCE, IDCANCEL, {IDC_PERFORMANCE},                  IDC_PERFORMANCE},
    FocusedEnter{"BuildPerformanceClicked",      IDD_BUILD,    CLICK,       IDC_PERFORMANCE, IDCANCEL, {IDC_PERFORMANCE, IDC_PERFORMANCE}, IDC_PERFORMANCE},
    FocusedEnter{"BuildListGoesToOk",            IDD_BUILD,    TAB,         IDC_LIST_INFO,   IDOK,     {},                                 IDOK},
    FocusedEnter{"BuildListClickedGoesToOk",     IDD_BUILD,    CLICK,       IDC_LIST_INFO,   IDOK,     {},                                 IDOK},
    FocusedEnter{"BuildListFrontAgainGoesToOk",  IDD_BUILD,    FRONT_AGAIN, IDC_LIST_INFO,   IDOK,     {},                                 IDOK},
    FocusedEnter{"BuildListSetBehindGoesToOk",   IDD_BUILD,    SET_BEHIND,  IDC_LIST_INFO,   IDOK,     {},                                 IDOK},
    FocusedEnter{"BuildCancelSetBehind",         IDD_BUILD,    SET_BEHIND,  IDCANCEL,        IDCANCEL, {},                                 IDCANCEL},
    FocusedEnter{"BuildPerformanceSetBehind",    IDD_BUILD,    SET_BEHIND,  IDC_PERFORMANCE, IDCANCEL, {IDC_PERFORMANCE},                  IDC_PERFORMANCE}),
    [](const ::testing::TestParamInfo<FocusedEnter>& info) { return std::string(info.param.name); });
// clang-format on

// Tab through a dialog, twice round: at every stop one button shows the
// default frame, the focused push button or else the template's default
// button, so the frame never stays behind on a button the focus has left.
TEST(DialogKeys, TheFrameFollowsTabRoundTheDialog) {
  tt::qt_app();
  for (UINT id : {UINT(IDD_BUILD), UINT(IDD_ABOUTBOX)}) {
    KeyedDialog dlg(id);
    std::vector<std::string> wrong;
    int stops = 0;
    QTimer::singleShot(0, [&] {
      dlg.activateWindow();
      if (!QTest::qWaitForWindowActive(&dlg)) return dlg.EndDialog(-2);
      auto* fallback = qobject_cast<QPushButton*>(dlg.GetDlgItem(IDOK));
      for (int i = 0; i < 12; ++i, ++stops) {
        QWidget* focus = QApplication::focusWidget();
        auto* button = qobject_cast<QPushButton*>(focus);
        const std::vector<QPushButton*> want{button ? button : fallback};
        int at = 0;
        if (focus) dlg_control_id(focus, &at);
        if (tt::framed_buttons(&dlg) != want)
          wrong.push_back("stop " + std::to_string(i) + " on control " + std::to_string(at));
        QTest::keyClick(focus ? focus : &dlg, Qt::Key_Tab);
      }
      dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL) << id;
    EXPECT_EQ(stops, 12) << id;
    EXPECT_EQ(wrong, std::vector<std::string>{}) << id;
  }
}

TEST(DialogKeys, ADialogWithoutTemplateDoesNotRun) {
  tt::qt_app();
  CDialog dlg(4711);
  EXPECT_EQ(dlg.DoModal(), -1);
  EXPECT_FALSE(dlg.Create(4711, nullptr));
}

}  // namespace
