// The library commands of the main window: the library states each leaves,
// the save prompt and its results, saves that fail (and what they leave on
// show), closing, open failures, refused over-long paths, a save and open
// round trip and the log opener.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/DlgBuild.h"
#include "app/DlgDistri.h"
#include "app/TarvexApp.h"
#include "app/TarvexDlg.h"
#include "engine/log.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString lib_path() { return QString::fromUtf16(g_lib.path); }

// The code of a failed save's message about `path`, when `text` is that
// message with the words of that code; else 0.
int failure_code(const QString& text, const QString& path) {
  const int at = int(text.indexOf(QStringLiteral("ERR code=")));
  if (at < 0) return 0;
  const int code = text.mid(at + 9).section(u'\r', 0, 0).toInt();
  return code != 0 && text == save_failed_text(path, code) ? code : 0;
}

class LibraryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    tt::qt_app();
    memset(&g_lib, 0, sizeof g_lib);
    memset(&g_stats, 0, sizeof g_stats);
    param_read(nullptr, &g_params);
    g_source = nullptr;
    g_target = nullptr;
    dlg = new CTarvexDlg;
    g_mainDlg = dlg;
    ASSERT_TRUE(dlg->CreateMain());
    // Two eyes, three images.
    tt::make_dirs(dir.file("eyes/e1"));
    tt::make_dirs(dir.file("eyes/e2"));
    for (const char* f : {"eyes/e1/a.bmp", "eyes/e1/b.bmp", "eyes/e2/c.bmp"}) ASSERT_TRUE(tt::write_blank(dir.file(f)));
    tt::make_dirs(dir.file("empty"));
  }
  void TearDown() override {
    delete dlg.data();
    g_mainDlg = nullptr;
    tt::release_app_globals();
    if (g_logFile) CloseLog();
  }
  void from_folder(const std::string& folder) {
    answers.folder = q(dir.file(folder));
    dlg->OnLibFromFolder();
  }
  std::string root_text() {
    QTreeWidget& t = dlg->m_pageLibrary.m_tree;
    return t.topLevelItemCount() ? t.topLevelItem(0)->text(0).toStdString() : std::string();
  }
  // Gives the library a file of its own at `path`, as an open or save does.
  void set_titled(const std::string& path) {
    const std::u16string p = tt::u16(path);
    std::fill(std::begin(g_lib.path), std::end(g_lib.path), u'\0');
    std::copy(p.begin(), p.end(), g_lib.path);
    g_lib.flags &= ~LIB_UNTITLED;
  }
  QString pane() { return dlg->m_statusBar.GetPaneText(0); }
  tt::TempDir dir;
  tt::Answerer answers;
  tt::AppTitle title;
  QPointer<CTarvexDlg> dlg;
};

// Every row of the library state table, in one session.
TEST_F(LibraryCommands, EachCommandLeavesTheLibraryInItsState) {
  EXPECT_EQ(g_lib.dirty, 0);  // start
  EXPECT_FALSE(g_lib.flags & LIB_UNTITLED);
  EXPECT_EQ(lib_path(), QString());

  from_folder("eyes");  // new from folder with images
  EXPECT_EQ(g_lib.nEntry, 3);
  EXPECT_EQ(g_lib.dirty, 1);
  EXPECT_TRUE(g_lib.flags & LIB_UNTITLED);
  EXPECT_EQ(lib_path(), QStringLiteral("Untitled_1.ilb"));
  EXPECT_EQ(root_text(), "Untitled_1 (3 items)");
  EXPECT_EQ(QString::fromStdU16String(g_logFileName), QStringLiteral("./TARVEX_Untitled_1.ilb.log"));

  answers.file = q(dir.file("saved.ilb"));  // save: the untitled library asks for a file at once
  dlg->OnIdleUpdateCmdUI();
  dlg->m_toolBar.ActionOf(ID_LIB_SAVE)->trigger();
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(g_lib.dirty, 0);
  EXPECT_FALSE(g_lib.flags & LIB_UNTITLED);
  EXPECT_EQ(lib_path(), answers.file);
  EXPECT_EQ(dlg->m_statusBar.GetPaneText(0), QStringLiteral("save successfully to ") + answers.file);
  EXPECT_EQ(root_text(), "saved (3 items)");

  dlg->OnLibNew();  // new: unchanged, so no prompt
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(g_lib.nEntry, 0);
  EXPECT_EQ(g_lib.dirty, 0);
  EXPECT_TRUE(g_lib.flags & LIB_UNTITLED);
  EXPECT_EQ(lib_path(), QStringLiteral("Untitled_1.ilb"));
  EXPECT_EQ(root_text(), "");

  from_folder("empty");  // new from folder without images: said, and the library is kept
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text, QStringLiteral("No image (a .jpg or .bmp file) was found in \"") +
                                       q(dir.file("empty")) + QStringLiteral("\"; the current library is kept."));
  answers.boxes.clear();
  EXPECT_EQ(g_lib.nEntry, 0);
  EXPECT_EQ(g_lib.dirty, 0);
  EXPECT_TRUE(g_lib.flags & LIB_UNTITLED);

  dlg->m_tabLibrary.SelectPage(2);
  dlg->OnLibOpen();  // open
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(g_lib.nEntry, 3);
  EXPECT_EQ(g_lib.dirty, 0);
  EXPECT_FALSE(g_lib.flags & LIB_UNTITLED);
  EXPECT_EQ(lib_path(), answers.file);
  EXPECT_EQ(g_lib.hfv, &g_hfv);
  EXPECT_EQ(dlg->m_tabLibrary.GetCurSel(), 0);
  EXPECT_EQ(root_text(), "saved (3 items)");
  EXPECT_EQ(QString::fromUtf16(g_lib.entries[2].path), q(dir.file("eyes/e2/c.bmp")));
  EXPECT_EQ(QString::fromStdU16String(g_logFileName), QStringLiteral("./TARVEX_saved.log"));
}

// SaveLibrary's results: (dirty, untitled, answer, file chosen, writable) ->
// result, and whether the library is then saved.
struct SaveCase {
  const char* name;
  int dirty;
  bool untitled;
  int answer;
  const char* file;  // "" cancels the save-file dialog
  int result;
  bool saved;
  bool told;  // a message says the save failed
};

class SaveResults : public LibraryCommands, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveResults, PromptAndFileDialogDecide) {
  const SaveCase& c = GetParam();
  from_folder("eyes");
  if (!c.untitled) {
    const std::u16string p = tt::u16(dir.file("titled.ilb"));
    std::copy(p.begin(), p.end(), g_lib.path);
    g_lib.path[p.size()] = 0;
    g_lib.flags &= ~LIB_UNTITLED;
  }
  g_lib.dirty = c.dirty;
  answers.box_answer = c.answer;
  answers.file = *c.file ? q(dir.file(c.file)) : QString();
  const QString before = lib_path();
  EXPECT_EQ(dlg->SaveLibrary(&g_lib, SAVE_PROMPT), c.result);
  if (c.dirty) {
    ASSERT_EQ(answers.boxes.size(), c.told ? 2u : 1u);
    if (c.told) {
      EXPECT_LT(failure_code(answers.boxes[1].text, answers.file), 0) << answers.boxes[1].text.toStdString();
    }
    EXPECT_EQ(answers.boxes[0].type, MB_YESNOCANCEL);
    EXPECT_EQ(answers.boxes[0].caption, g_appTitle);
    EXPECT_EQ(answers.boxes[0].text, c.untitled ? QStringLiteral("Do you want to save changes to Untitled?")
                                                : QStringLiteral("Do you want to save changes to \r\n") + before);
  } else {
    EXPECT_TRUE(answers.boxes.empty());
  }
  EXPECT_EQ(g_lib.dirty, c.saved ? 0 : c.dirty);
  EXPECT_EQ(bool(g_lib.flags & LIB_UNTITLED), c.untitled && !c.saved);
  if (c.saved)
    EXPECT_TRUE(tt::file_exists(tt::u8(std::u16string(g_lib.path))));
  else
    EXPECT_EQ(lib_path(), before);
}

INSTANTIATE_TEST_SUITE_P(
    LibraryCommands, SaveResults,
    // clang-format off
                         ::testing::Values(
                             SaveCase{"NothingToSave",                      0, true,  IDYES,    "x.ilb",                 -1, false, false},
                             SaveCase{"YesUntitledSavesUnderTheChosenName", 1, true,  IDYES,    "chosen",                 0, true,  false},
                             SaveCase{"YesTitledSavesInPlace",              1, false, IDYES,    "",                       0, true,  false},
                             SaveCase{"FileDialogCancelled",                1, true,  IDYES,    "",                      -2, false, false},
                             SaveCase{"NotWritten",                         1, true,  IDYES,    "no/such/folder/x.ilb",  -3, false, true},
                             SaveCase{"No",                                 1, true,  IDNO,     "x.ilb",                  0, false, false},
                             SaveCase{"Cancel",                             1, false, IDCANCEL, "x.ilb",                 -4, false, false}),
    // clang-format on
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// A save that fails, from the toolbar: a message names the path and the
// reason, the message pane shows no success, the library stays changed, and
// the next save asks for another file. The targets fail for root too.
struct SaveFailure {
  const char* name;
  std::function<std::string(const std::string& folder)> arrange;  // the target
  std::function<void()> restore;
  std::vector<int> codes;  // what lib_save may give for it
  bool needs_non_root;
};

class SaveFailures : public LibraryCommands, public ::testing::WithParamInterface<SaveFailure> {};

TEST_P(SaveFailures, AreToldAndKeepTheLibrary) {
  const SaveFailure& c = GetParam();
  if (c.needs_non_root && geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  from_folder("eyes");
  answers.file = q(dir.file("first.ilb"));
  dlg->OnLibSave();
  ASSERT_EQ(pane(), QStringLiteral("save successfully to ") + answers.file);
  g_lib.dirty = 1;
  const std::string target = c.arrange(dir.file("x"));
  set_titled(target);
  answers.titles.clear();
  dlg->OnIdleUpdateCmdUI();
  dlg->m_toolBar.ActionOf(ID_LIB_SAVE)->trigger();
  c.restore();

  EXPECT_TRUE(answers.titles.empty());  // saved in place: no file dialog
  ASSERT_EQ(answers.boxes.size(), 1u);
  const QString text = answers.boxes[0].text;
  const int code = failure_code(text, q(target));
  EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end()) << text.toStdString();
  EXPECT_EQ(answers.boxes[0].caption, g_appTitle);
  EXPECT_EQ(answers.boxes[0].type, UINT(MB_OK | MB_ICONERROR));
  EXPECT_EQ(pane(), QString());
  EXPECT_EQ(g_lib.nEntry, 3);
  EXPECT_EQ(g_lib.dirty, 1);
  EXPECT_EQ(lib_path(), q(target));

  // The next save asks where to, and a good file saves it.
  answers.file = q(dir.file("elsewhere.ilb"));
  dlg->OnLibSave();
  EXPECT_EQ(answers.titles.size(), 1u);
  EXPECT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(g_lib.dirty, 0);
  EXPECT_EQ(lib_path(), answers.file);
  EXPECT_EQ(pane(), QStringLiteral("save successfully to ") + answers.file);
  EXPECT_TRUE(tt::file_exists(dir.file("elsewhere.ilb")));
}

rlimit g_savedLimit;

INSTANTIATE_TEST_SUITE_P(
    LibraryCommands, SaveFailures,
    ::testing::Values(
        SaveFailure{"TargetIsAFolder",
                    [](const std::string& x) {
                      tt::make_dirs(x + ".ilb");
                      return x + ".ilb";
                    },
                    [] {},
                    {YQP_ILB_OPEN},
                    false},
        SaveFailure{"UnderProc",
                    [](const std::string&) { return std::string("/proc/tarvex_test.ilb"); },
                    [] {},
                    {YQP_ILB_OPEN, YQP_ILB_FOLDER},
                    false},
        // A file-size limit stands in for a full disk: the writes fall short.
        SaveFailure{"DiskFull",
                    [](const std::string& x) {
                      signal(SIGXFSZ, SIG_IGN);
                      getrlimit(RLIMIT_FSIZE, &g_savedLimit);
                      rlimit small = {4096, g_savedLimit.rlim_max};
                      setrlimit(RLIMIT_FSIZE, &small);
                      return x + ".ilb";
                    },
                    [] { setrlimit(RLIMIT_FSIZE, &g_savedLimit); },
                    {YQP_ILB_ENTRIES, YQP_ILB_FEATURES, YQP_ILB_TYPE, YQP_ILB_HISTOGRAMS, YQP_ILB_PARAMS,
                     YQP_ILB_HEADER, YQP_ILB_FIELD},
                    false},
        SaveFailure{"ReadOnlyFolder",
                    [](const std::string& x) {
                      tt::make_dirs(x);
                      chmod(x.c_str(), 0555);
                      return x + "/lib.ilb";
                    },
                    [] {},
                    {YQP_ILB_FOLDER},
                    true},
        SaveFailure{
            "FolderMissing", [](const std::string& x) { return x + "/none/lib.ilb"; }, [] {}, {YQP_ILB_FOLDER}, false},
        SaveFailure{"DanglingLink",
                    [](const std::string& x) {
                      EXPECT_EQ(symlink((x + "_missing.ilb").c_str(), (x + ".ilb").c_str()), 0);
                      return x + ".ilb";
                    },
                    [] {},
                    {YQP_ILB_DANGLING},
                    false},
        SaveFailure{"LinkLoop",
                    [](const std::string& x) {
                      EXPECT_EQ(symlink((x + "_other.ilb").c_str(), (x + ".ilb").c_str()), 0);
                      EXPECT_EQ(symlink((x + ".ilb").c_str(), (x + "_other.ilb").c_str()), 0);
                      return x + ".ilb";
                    },
                    [] {},
                    {YQP_ILB_LINK_LOOP},
                    false}),
    [](const ::testing::TestParamInfo<SaveFailure>& info) { return std::string(info.param.name); });

// The words of each of lib_save's failure codes, with the path and the code.
// A build dialog cancelled after its run keeps what the run changed: the
// library is marked changed (Save is offered again, closing asks first) and
// the Warning and Failed trees show the statuses the run gave.
TEST_F(LibraryCommands, BuildCancelledAfterItsRunShowsTheNewStatusesAsChanged) {
  from_folder("eyes");
  answers.file = q(dir.file("saved.ilb"));
  dlg->OnLibSave();
  ASSERT_EQ(g_lib.dirty, 0);
  const auto items = [](TAB_TREE& page) { return page.m_tree.topLevelItem(0)->text(0).toStdString(); };
  ASSERT_NE(items(dlg->m_pageFailed).find("(0 items)"), std::string::npos) << items(dlg->m_pageFailed);
  bool ran = false;
  QTimer::singleShot(0, [&] {
    auto* d = dynamic_cast<CDlgBuild*>(QApplication::activeModalWidget());
    if (!d) return;
    ran = true;
    EXPECT_TRUE(tt::wait_until([&] { return d->m_feedback.running == 0 && d->m_btnRebuild.text() == "Rebuild"; }));
    QTest::mouseClick(&d->m_btnCancel, Qt::LeftButton);
  });
  dlg->OnLibBuild();
  ASSERT_TRUE(ran);
  EXPECT_EQ(g_lib.dirty, 1);
  EXPECT_NE(items(dlg->m_pageFailed).find("(3 items)"), std::string::npos) << items(dlg->m_pageFailed);
  EXPECT_NE(items(dlg->m_pageWarning).find("(3 items)"), std::string::npos) << items(dlg->m_pageWarning);
}

TEST_F(LibraryCommands, EachSaveFailureCodeHasItsReason) {
  struct Case {
    int code;
    const char* words;
  } cases[] = {
      {YQP_ILB_OPEN, "the file cannot be opened for writing"},
      {YQP_ILB_ENTRIES, "the file could not be written whole; the disk may be full"},
      {YQP_ILB_TYPE, "the file could not be written whole; the disk may be full"},
      {YQP_ILB_FIELD, "the file could not be written whole; the disk may be full"},
      {YQP_ILB_FOLDER, "its folder cannot be written: no file can be made there"},
      {YQP_ILB_REPLACE, "the new file could not replace the existing one"},
      {YQP_ILB_DANGLING, "it is a symbolic link that leads to no file; the link was left as it was"},
      {YQP_ILB_LINK_LOOP, "it is a symbolic link in a loop of links; the links were left as they were"},
      {YQP_ILB_RECORD, "the library holds values a library file cannot keep; nothing was written"},
      {YQP_ILB_DESCRIPTOR, "the library holds values a library file cannot keep; nothing was written"},
      {YQP_ILB_MEMORY, "there is not enough memory"},
      {-999, "the library file could not be written"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(save_failed_text(QStringLiteral("/a/b.ilb"), c.code),
              QStringLiteral("Failed to save \"/a/b.ilb\":\r\n%1. ERR code=%2\r\nThe library is still open; the next "
                             "save asks for a file.")
                  .arg(QLatin1String(c.words))
                  .arg(c.code));
  }
}

// The save prompts of the commands that replace the library: Yes with a save
// that fails is told, and the command ends with the library kept.
TEST_F(LibraryCommands, AFailedSaveInACommandsPromptEndsTheCommand) {
  struct Step {
    const char* name;
    std::function<void()> run;
  } steps[] = {{"new", [&] { dlg->OnLibNew(); }}, {"open", [&] { dlg->OnLibOpen(); }}, {"one-to-one", [&] {
                                                                                          dlg->OnMatchOneOne();
                                                                                        }}};
  tt::make_dirs(dir.file("in_the_way.ilb"));
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    from_folder("eyes");
    set_titled(dir.file("in_the_way.ilb"));
    answers.boxes.clear();
    answers.titles.clear();
    answers.box_answer = IDYES;
    answers.file = q(dir.file("eyes/e1/a.bmp"));
    s.run();
    ASSERT_EQ(answers.boxes.size(), 2u);
    EXPECT_EQ(answers.boxes[0].type, MB_YESNOCANCEL);
    EXPECT_LT(failure_code(answers.boxes[1].text, q(dir.file("in_the_way.ilb"))), 0)
        << answers.boxes[1].text.toStdString();
    EXPECT_TRUE(answers.titles.empty());
    EXPECT_EQ(g_lib.nEntry, 3);
    EXPECT_EQ(g_lib.dirty, 1);
    EXPECT_EQ(lib_path(), q(dir.file("in_the_way.ilb")));
  }
}

// Every library command replaces or clears the message pane: a save's
// success does not stay on show after the library has been replaced, a
// failed open, or a save that failed.
TEST_F(LibraryCommands, TheMessagePaneShowsNoStaleSuccess) {
  struct Step {
    const char* name;
    std::function<void()> run;
  } steps[] = {{"new", [&] { dlg->OnLibNew(); }},
               {"open",
                [&] {
                  answers.file = q(dir.file("saved.ilb"));
                  dlg->OnLibOpen();
                  EXPECT_EQ(lib_path(), answers.file);
                }},
               {"failed open",
                [&] {
                  answers.file = q(dir.file("missing.ilb"));
                  dlg->OnLibOpen();
                }},
               {"failed save", [&] {
                  std::remove(dir.file("saved.ilb").c_str());
                  tt::make_dirs(dir.file("saved.ilb"));
                  g_lib.dirty = 1;
                  dlg->OnLibSave();
                  EXPECT_EQ(g_lib.dirty, 1);
                }}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    from_folder("eyes");
    rmdir(dir.file("saved.ilb").c_str());
    answers.file = q(dir.file("saved.ilb"));
    dlg->OnLibSave();
    ASSERT_EQ(pane(), QStringLiteral("save successfully to ") + answers.file);
    answers.boxes.clear();
    s.run();
    EXPECT_EQ(pane(), QString());
  }
}

// The message pane after each command, from a pane that holds a save's
// success or a scan's count of left-out files: a command that replaces or
// changes the library or runs a phase on it clears the pane or shows its own
// message; one that only looks, or is cancelled before anything changed,
// leaves the message, which still holds.
enum PaneStart { AFTER_SAVE, AFTER_SCAN };
enum PaneWant { CLEARED, KEPT, SAVED_AGAIN };

class MessagePane;

struct PaneCase {
  const char* name;
  std::function<void(MessagePane&)> run;
  PaneWant after_save, after_scan;
};

void PrintTo(const PaneCase& c, std::ostream* os) { *os << c.name; }

class MessagePane : public LibraryCommands, public ::testing::WithParamInterface<std::tuple<PaneStart, PaneCase>> {
 protected:
  // Two eyes of three captures, a pipe the scan leaves out, built by the
  // three phases (no command), with a copy saved as other.ilb; then the pane
  // holds the scan's line, and after a save the save's success.
  void SetUp() override {
    LibraryCommands::SetUp();
    paths = tt::write_eye_tree(dir.file("real"), 2, 3);
    ASSERT_EQ(mkfifo(dir.file("real/eye00/pipe.bmp").c_str(), 0600), 0);
    from_folder("real");
    ASSERT_EQ(pane(), QStringLiteral("6 images found, 1 skipped (1 not a regular file); the log names them"));
    ASSERT_EQ(lib_locate_all(&g_lib), 0);
    ASSERT_EQ(lib_code_all(&g_lib), 0);
    ASSERT_EQ(lib_compare_all(&g_lib, &g_stats, nullptr), 0);
    ASSERT_EQ(lib_save(&g_lib, tt::u16(dir.file("other.ilb")).c_str()), 0);
    if (std::get<0>(GetParam()) == AFTER_SAVE) {
      answers.file = q(dir.file("saved.ilb"));
      dlg->OnLibSave();
      ASSERT_EQ(pane(), QStringLiteral("save successfully to ") + answers.file);
    }
    dlg->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
    answers.boxes.clear();
    answers.file.clear();
    answers.box_answer = IDNO;  // a save prompt discards the changes
  }

 public:
  // Runs `script` on the modal dialog of type T that `command` opens; the
  // script must end it.
  template <typename T>
  void in_dialog(const std::function<void()>& command, const std::function<void(T&)>& script) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      auto* d = dynamic_cast<T*>(QApplication::activeModalWidget());
      if (!d) return;
      ran = true;
      script(*d);
    });
    command();
    EXPECT_TRUE(ran);
  }
  void build(const std::function<void(CDlgBuild&)>& script) {
    in_dialog<CDlgBuild>([&] { dlg->OnLibBuild(); }, script);
  }
  void performance(const std::function<void(CDlgDistri&)>& script) {
    in_dialog<CDlgDistri>([&] { dlg->OnLibPerformance(); }, script);
  }
  static bool build_idle(CDlgBuild& d) { return d.m_feedback.running == 0 && d.m_btnRebuild.text() == "Rebuild"; }
  static bool recode_idle(CDlgDistri& d) { return d.m_feedback.running == 0 && d.m_btnRecode.text() == "Re Coding"; }
  static void press(QPushButton& b) { QTest::mouseClick(&b, Qt::LeftButton); }
  QString image(int i) const { return q(paths[size_t(i)]); }
  tt::Answerer& prompts() { return answers; }
  CTarvexDlg& window() { return *dlg; }
  QString file_in(const std::string& name) { return q(dir.file(name)); }

  std::vector<std::string> paths;
};

TEST_P(MessagePane, EachCommandClearsOrKeepsATrueMessage) {
  const auto& [start, c] = GetParam();
  const QString before = pane();
  ASSERT_FALSE(before.isEmpty());
  c.run(*this);
  switch (start == AFTER_SAVE ? c.after_save : c.after_scan) {
    case CLEARED: EXPECT_EQ(pane(), QString()); break;
    case KEPT: EXPECT_EQ(pane(), before); break;
    case SAVED_AGAIN: EXPECT_EQ(pane(), QStringLiteral("save successfully to ") + answers.file); break;
  }
}

const PaneCase k_paneCases[] = {
    {"Open",
     [](MessagePane& t) {
       t.prompts().file = t.file_in("other.ilb");
       t.window().OnLibOpen();
       EXPECT_EQ(lib_path(), t.file_in("other.ilb"));
     },
     CLEARED, CLEARED},
    {"OpenCancelled", [](MessagePane& t) { t.window().OnLibOpen(); }, KEPT, KEPT},
    {"New", [](MessagePane& t) { t.window().OnLibNew(); }, CLEARED, CLEARED},
    {"NewFromFolder",
     [](MessagePane& t) {
       t.prompts().folder = t.file_in("eyes");
       t.window().OnLibFromFolder();
       EXPECT_EQ(g_lib.nEntry, 3);
     },
     CLEARED, CLEARED},
    // The library is kept, and with it what the pane said of it.
    {"NewFromFolderWithoutImages",
     [](MessagePane& t) {
       t.prompts().folder = t.file_in("empty");
       t.window().OnLibFromFolder();
       EXPECT_EQ(g_lib.nEntry, 6);
     },
     KEPT, KEPT},
    // After a save there is nothing to save; after the scan the save's own
    // success replaces the scan's line.
    {"Save",
     [](MessagePane& t) {
       t.prompts().file = t.file_in("again.ilb");
       t.window().OnLibSave();
     },
     KEPT, SAVED_AGAIN},
    {"BuildOK",
     [](MessagePane& t) {
       t.build([](CDlgBuild& d) {
         ASSERT_TRUE(tt::wait_until([&] { return MessagePane::build_idle(d); }));
         MessagePane::press(d.m_btnOK);
       });
       EXPECT_EQ(g_lib.dirty, 1);
     },
     CLEARED, CLEARED},
    {"BuildCancel",
     [](MessagePane& t) {
       t.build([](CDlgBuild& d) {
         ASSERT_TRUE(tt::wait_until([&] { return MessagePane::build_idle(d); }));
         MessagePane::press(d.m_btnCancel);
       });
     },
     CLEARED, CLEARED},
    {"BuildStop",
     [](MessagePane& t) {
       t.build([](CDlgBuild& d) {
         ASSERT_EQ(d.m_btnRebuild.text(), "STOP");
         MessagePane::press(d.m_btnRebuild);
         ASSERT_TRUE(tt::wait_until([&] { return MessagePane::build_idle(d); }));
         MessagePane::press(d.m_btnOK);
       });
     },
     CLEARED, CLEARED},
    {"PerformanceLookedAtCancel",
     [](MessagePane& t) { t.performance([](CDlgDistri& d) { MessagePane::press(d.m_btnCancel); }); }, KEPT, KEPT},
    {"PerformanceLookedAtOK",
     [](MessagePane& t) {
       t.performance([](CDlgDistri& d) { MessagePane::press(d.m_btnOK); });
       EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
     },
     KEPT, KEPT},
    {"PerformanceThresholdChange",
     [](MessagePane& t) {
       t.performance([](CDlgDistri& d) {
         auto* edit = qobject_cast<QLineEdit*>(d.GetDlgItem(IDC_THRESHOLD));
         ASSERT_NE(edit, nullptr);
         ASSERT_NE(g_stats.decision_threshold, 0.45);
         edit->selectAll();
         QGuiApplication::clipboard()->setText("0.45");
         edit->paste();
         EXPECT_DOUBLE_EQ(g_stats.decision_threshold, 0.45);
         MessagePane::press(d.m_btnOK);
       });
       EXPECT_EQ(g_lib.dirty, 1);
     },
     CLEARED, CLEARED},
    {"PerformanceRecode",
     [](MessagePane& t) {
       t.performance([](CDlgDistri& d) {
         MessagePane::press(d.m_btnRecode);
         ASSERT_TRUE(tt::wait_until([&] { return MessagePane::recode_idle(d); }));
         MessagePane::press(d.m_btnCancel);
       });
       EXPECT_EQ(g_lib.dirty, 1);
     },
     CLEARED, CLEARED},
    {"PerformanceRecodeStopped",
     [](MessagePane& t) {
       t.performance([](CDlgDistri& d) {
         MessagePane::press(d.m_btnRecode);
         ASSERT_EQ(d.m_btnRecode.text(), "STOP");
         MessagePane::press(d.m_btnRecode);
         ASSERT_TRUE(tt::wait_until([&] { return MessagePane::recode_idle(d); }));
         MessagePane::press(d.m_btnCancel);
       });
     },
     CLEARED, CLEARED},
    {"Log",
     [](MessagePane& t) {
       t.window().OnLogOpen();
       EXPECT_EQ(t.prompts().opened.size(), 1u);
     },
     CLEARED, CLEARED},
    {"OneToOne",
     [](MessagePane& t) {
       t.prompts().file = t.image(0);
       t.window().OnMatchOneOne();
       EXPECT_TRUE(IsPairLibrary(g_lib));
     },
     CLEARED, CLEARED},
    // Identification and the TARGET page change nothing of the library.
    {"OneToMany",
     [](MessagePane& t) {
       t.prompts().file = t.image(4);
       t.window().OnMatchOneMany();
       EXPECT_EQ(g_source, &g_lib.entries[4]);
     },
     KEPT, KEPT},
    {"TargetOpenFileAndTargetSource",
     [](MessagePane& t) {
       g_source = &g_lib.entries[0];
       t.window().RefreshViews(0);
       t.prompts().file = t.image(1);
       MessagePane::press(t.window().m_pageTarget.m_btnOpenFile);
       ASSERT_NE(g_target, nullptr);
       MessagePane::press(t.window().m_pageTarget.m_btnTargetSource);
       EXPECT_EQ(t.prompts().boxes.size(), 1u);  // the comparison's report
     },
     KEPT, KEPT},
};

INSTANTIATE_TEST_SUITE_P(LibraryCommands, MessagePane,
                         ::testing::Combine(::testing::Values(AFTER_SAVE, AFTER_SCAN),
                                            ::testing::ValuesIn(k_paneCases)),
                         [](const ::testing::TestParamInfo<std::tuple<PaneStart, PaneCase>>& info) {
                           return std::string(std::get<0>(info.param) == AFTER_SAVE ? "AfterSave" : "AfterScan") +
                                  std::get<1>(info.param).name;
                         });

// Enter, Esc and the close box with a changed library: the window closes only
// when nothing would be lost. Cancel in the prompt, a cancelled file dialog
// and a save that fails keep it open, with the library.
enum CloseWay { ENTER, ESC, CLOSE_BOX };
struct CloseAnswer {
  const char* name;
  int answer;
  const char* file;  // chosen in the save-file dialog; "" cancels it
  bool closes;
  size_t boxes;
};

std::string close_case_name(const ::testing::TestParamInfo<std::tuple<CloseWay, CloseAnswer>>& info) {
  static const char* const ways[] = {"Enter", "Esc", "CloseBox"};
  return std::string(ways[std::get<0>(info.param)]) + std::get<1>(info.param).name;
}

class Closing : public LibraryCommands, public ::testing::WithParamInterface<std::tuple<CloseWay, CloseAnswer>> {};

TEST_P(Closing, KeepsTheWindowUnlessNothingIsLost) {
  const auto& [way, c] = GetParam();
  from_folder("eyes");
  tt::make_dirs(dir.file("folder.ilb"));
  answers.box_answer = c.answer;
  answers.file = *c.file ? q(dir.file(c.file)) : QString();
  dlg->show();
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
  dlg->m_tabLibrary.TabBar()->setFocus();
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  if (way == ENTER)
    QTest::keyClick(focus, Qt::Key_Return);
  else if (way == ESC)
    QTest::keyClick(focus, Qt::Key_Escape);
  else
    dlg->windowHandle()->close();
  tt::settle();

  ASSERT_EQ(answers.boxes.size(), c.boxes);
  EXPECT_EQ(answers.boxes[0].type, MB_YESNOCANCEL);
  if (c.closes) {
    EXPECT_TRUE(dlg.isNull());
    return;
  }
  ASSERT_FALSE(dlg.isNull());
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_TRUE(dlg->HasWindow());
  EXPECT_EQ(g_lib.nEntry, 3);
  EXPECT_EQ(g_lib.dirty, 1);
  EXPECT_EQ(root_text(), "Untitled_1 (3 items)");
  if (c.boxes == 2) {
    EXPECT_LT(failure_code(answers.boxes[1].text, answers.file), 0) << answers.boxes[1].text.toStdString();
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    LibraryCommands, Closing,
    ::testing::Combine(::testing::Values(ENTER, ESC, CLOSE_BOX),
                       ::testing::Values(CloseAnswer{"Cancel",                IDCANCEL, "x.ilb",      false, 1},
                                         CloseAnswer{"SaveThatFails",         IDYES,    "folder.ilb", false, 2},
                                         CloseAnswer{"FileDialogCancelled",   IDYES,    "",           false, 1},
                                         CloseAnswer{"No",                    IDNO,     "x.ilb",      true,  1})),
    close_case_name);
// clang-format on

// Enter on a focused button of the TARGET page presses it: the file dialog
// is asked for, or the comparison's box shows, and the window stays. Enter on
// a control that is no button, and Esc on a button, still go to the window
// (its save prompt, answered Cancel here, so the window stays too). The focus
// gets there by Tab from the library tree, by a click, or stays there while
// another window comes to the front and goes; first, in some cases, "Open
// File..." is clicked and a TARGET image chosen. One button of the window at
// most shows the default frame: the focused push button, which Enter presses,
// or none (Enter goes to the window).
struct TargetKey {
  const char* name;
  bool open_file_first;  // "Open File..." clicked and an image chosen first
  enum Arrival { TAB, CLICK, FRONT_AGAIN } arrival;
  enum Control { NONE, OPEN_FILE, TARGET_SOURCE, TARGET_EYE } focus;
  int key;
  Control frame;
  size_t file_dialogs;
  size_t boxes;
  UINT box;  // the type of the box, when there is one
};

void PrintTo(const TargetKey& c, std::ostream* os) { *os << c.name; }

class TargetKeys : public LibraryCommands, public ::testing::WithParamInterface<TargetKey> {};

TEST_P(TargetKeys, PressTheFramedButtonOrGoToTheWindow) {
  const TargetKey& c = GetParam();
  from_folder("eyes");
  // A TARGET image and a SOURCE entry, so that both buttons are enabled.
  answers.file = q(dir.file("eyes/e2/c.bmp"));
  dlg->m_pageTarget.OnCommand(MAKEWPARAM(IDC_OPEN_FILE, BN_CLICKED), 0);
  g_source = &g_lib.entries[0];
  dlg->RefreshViews(0);
  CTabIris& page = dlg->m_pageTarget;
  ASSERT_TRUE(page.m_btnOpenFile.isEnabled());
  ASSERT_TRUE(page.m_btnTargetSource.isEnabled());
  const auto control = [&](TargetKey::Control k) -> QWidget* {
    return k == TargetKey::OPEN_FILE       ? static_cast<QWidget*>(&page.m_btnOpenFile)
           : k == TargetKey::TARGET_SOURCE ? static_cast<QWidget*>(&page.m_btnTargetSource)
           : k == TargetKey::TARGET_EYE    ? static_cast<QWidget*>(&page.m_ctrlEye)
                                           : nullptr;
  };

  dlg->show();
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg));
  if (c.open_file_first) {
    answers.file = q(dir.file("eyes/e1/b.bmp"));
    QTest::mouseClick(&page.m_btnOpenFile, Qt::LeftButton);
    tt::settle();
    ASSERT_EQ(answers.filters.size(), 2u);
    ASSERT_EQ(QString::fromUtf16(g_target->path), answers.file);
  } else {
    dlg->m_pageLibrary.m_tree.setFocus(Qt::OtherFocusReason);
  }
  answers.file.clear();  // the file dialog is cancelled
  answers.filters.clear();
  answers.boxes.clear();
  answers.box_answer = IDCANCEL;

  QWidget* target = control(c.focus);
  if (c.arrival == TargetKey::CLICK) QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
  for (int i = 0; c.arrival != TargetKey::CLICK && i < 40 && QApplication::focusWidget() != target; ++i)
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  if (c.arrival == TargetKey::FRONT_AGAIN) {
    ASSERT_TRUE(tt::front_after_another(dlg));
  }
  ASSERT_EQ(QApplication::focusWidget(), target);
  const std::vector<QPushButton*> framed = tt::framed_buttons(dlg);
  tt::PressWatch watch(dlg);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key(c.key));
  tt::settle();

  ASSERT_FALSE(dlg.isNull());
  EXPECT_TRUE(dlg->isVisible());
  auto* frame = qobject_cast<QPushButton*>(control(c.frame));
  EXPECT_EQ(framed, frame ? std::vector<QPushButton*>{frame} : std::vector<QPushButton*>{});
  if (c.key != Qt::Key_Escape) {
    EXPECT_EQ(watch.pressed, framed);
  }
  EXPECT_EQ(answers.filters.size(), c.file_dialogs);
  if (c.file_dialogs) {
    EXPECT_EQ(answers.filters[0], QStringLiteral("Iris Image Files(*.bmp;*.jpg)|*.bmp;*.jpg|All Files(*.*)|*.*|"));
  }
  ASSERT_EQ(answers.boxes.size(), c.boxes);
  if (c.boxes) {
    EXPECT_EQ(answers.boxes[0].type & MB_TYPEMASK, c.box);
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(LibraryCommands, TargetKeys, ::testing::Values(
    TargetKey{"EnterOnOpenFile",                   false, TargetKey::TAB,         TargetKey::OPEN_FILE,     Qt::Key_Return, TargetKey::OPEN_FILE,     1, 0, 0},
    TargetKey{"KeypadEnterOnOpenFile",             false, TargetKey::TAB,         TargetKey::OPEN_FILE,     Qt::Key_Enter,  TargetKey::OPEN_FILE,     1, 0, 0},
    TargetKey{"EnterOnTargetSource",               false, TargetKey::TAB,         TargetKey::TARGET_SOURCE, Qt::Key_Return, TargetKey::TARGET_SOURCE, 0, 1, MB_OK},
    TargetKey{"EnterOnTheTargetEye",               false, TargetKey::TAB,         TargetKey::TARGET_EYE,    Qt::Key_Return, TargetKey::NONE,          0, 1, MB_YESNOCANCEL},
    TargetKey{"EscOnOpenFile",                     false, TargetKey::TAB,         TargetKey::OPEN_FILE,     Qt::Key_Escape, TargetKey::OPEN_FILE,     0, 1, MB_YESNOCANCEL},
    TargetKey{"OpenFileThenEnter",                 true,  TargetKey::TAB,         TargetKey::OPEN_FILE,     Qt::Key_Return, TargetKey::OPEN_FILE,     1, 0, 0},
    TargetKey{"OpenFileThenFrontAgainEnter",       true,  TargetKey::FRONT_AGAIN, TargetKey::OPEN_FILE,     Qt::Key_Return, TargetKey::OPEN_FILE,     1, 0, 0},
    TargetKey{"OpenFileThenTabToTargetSource",     true,  TargetKey::TAB,         TargetKey::TARGET_SOURCE, Qt::Key_Return, TargetKey::TARGET_SOURCE, 0, 1, MB_OK},
    TargetKey{"OpenFileThenTargetSourceFrontAgain", true, TargetKey::FRONT_AGAIN, TargetKey::TARGET_SOURCE, Qt::Key_Return, TargetKey::TARGET_SOURCE, 0, 1, MB_OK},
    TargetKey{"OpenFileThenClickTheTargetEye",     true,  TargetKey::CLICK,       TargetKey::TARGET_EYE,    Qt::Key_Return, TargetKey::NONE,          0, 1, MB_YESNOCANCEL},
    TargetKey{"OpenFileThenTabToTheTargetEye",     true,  TargetKey::TAB,         TargetKey::TARGET_EYE,    Qt::Key_Return, TargetKey::NONE,          0, 1, MB_YESNOCANCEL}),
    [](const ::testing::TestParamInfo<TargetKey>& info) { return std::string(info.param.name); });
// clang-format on

// Answers in a queue: No to the open command's prompt saves nothing; a
// cancelled open-file dialog then leaves the changed library in memory.
TEST_F(LibraryCommands, NoThenACancelledOpenKeepsTheChangedLibrary) {
  from_folder("eyes");
  answers.box_answers = {IDNO};
  answers.box_answer = IDCANCEL;
  answers.file.clear();
  dlg->OnLibOpen();
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(g_lib.nEntry, 3);
  EXPECT_EQ(g_lib.dirty, 1);
  // Cancel then Yes: the first ends the command, the second saves.
  answers.box_answers = {IDCANCEL, IDYES};
  answers.file = q(dir.file("kept.ilb"));
  dlg->OnLibNew();
  EXPECT_EQ(g_lib.nEntry, 3);
  dlg->OnLibNew();
  EXPECT_EQ(answers.boxes.size(), 3u);
  EXPECT_TRUE(tt::file_exists(dir.file("kept.ilb")));
  EXPECT_EQ(g_lib.nEntry, 0);
}

// A missing or hostile file gives the load-failure message and changes
// nothing of the library; SOURCE and TARGET are cleared.
TEST_F(LibraryCommands, AFileThatDoesNotLoadChangesNothing) {
  tt::write_file(dir.file("hostile.ilb"), std::string(9000, '\xff'));
  int scans = 0;
  for (const char* name : {"missing.ilb", "hostile.ilb"}) {
    SCOPED_TRACE(name);
    from_folder("eyes");
    ++scans;  // each scan's library is the next untitled one
    g_lib.dirty = 0;
    g_source = &g_lib.entries[1];
    g_target = static_cast<iris_entry*>(mem_calloc(1, sizeof(iris_entry)));
    answers.boxes.clear();
    answers.file = q(dir.file(name));
    dlg->OnLibOpen();
    ASSERT_EQ(answers.boxes.size(), 1u);
    const QString text = answers.boxes[0].text;
    EXPECT_TRUE(
        text.startsWith(QStringLiteral("Failed to load  \"") + answers.file + QStringLiteral("\".\tERR CODE\uFF1A")))
        << text.toStdString();
    EXPECT_EQ(answers.boxes[0].type, MB_OK);
    if (std::string(name) == "missing.ilb") {
      EXPECT_TRUE(text.endsWith(QStringLiteral("\uFF1A-1")));
    }
    EXPECT_EQ(g_lib.nEntry, 3);
    EXPECT_EQ(lib_path(), QStringLiteral("Untitled_%1.ilb").arg(scans));
    EXPECT_EQ(root_text(), "Untitled_" + std::to_string(scans) + " (3 items)");
    EXPECT_EQ(g_source, nullptr);
    EXPECT_EQ(g_target, nullptr);
  }
}

// A path that does not fit the library's 100-unit field is refused with a
// message, whatever asks for it; nothing is cut or changed.
TEST_F(LibraryCommands, OverLongPathsAreRefused) {
  from_folder("eyes");
  const std::string deep = dir.file(std::string(100, 'd'));
  tt::make_dirs(deep);
  ASSERT_TRUE(tt::write_blank(deep + "/a.bmp"));
  struct Step {
    const char* what;
    std::function<void()> run;
  };
  const Step steps[] = {
      {"save",
       [&] {
         answers.file = q(deep + "/x.ilb");
         EXPECT_EQ(dlg->SaveLibrary(&g_lib, 0), -3);
       }},
      {"open",
       [&] {
         answers.file = q(deep + "/x.ilb");
         g_lib.dirty = 0;
         dlg->OnLibOpen();
       }},
      {"folder",
       [&] {
         answers.folder = q(deep);
         g_lib.dirty = 0;
         dlg->OnLibFromFolder();
       }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    answers.boxes.clear();
    s.run();
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_TRUE(answers.boxes[0].text.endsWith(q(deep) + (std::string(s.what) == "folder" ? "" : "/x.ilb")));
    EXPECT_EQ(g_lib.nEntry, 3);
    EXPECT_EQ(lib_path(), QStringLiteral("Untitled_1.ilb"));
  }
}

// New from folder: the scan's lines stay in the new library's own log (each
// untitled library has one, none overwrites another's), the message pane
// says what the scan left out, and a folder without images keeps the current
// library and its log, with a message saying so and why.
TEST_F(LibraryCommands, FromFolderKeepsItsLinesAndTellsWhatWasLeftOut) {
  const std::string long_folder = dir.file("eyes/" + std::string(90, 'l'));
  tt::make_dirs(long_folder);
  ASSERT_TRUE(tt::write_blank(long_folder + "/a.bmp"));
  ASSERT_EQ(mkfifo(dir.file("eyes/e2/pipe.bmp").c_str(), 0600), 0);
  tt::make_dirs(dir.file("pipes"));
  ASSERT_EQ(mkfifo(dir.file("pipes/p.bmp").c_str(), 0600), 0);
  const std::string long_line = "\t!!!path too long, skipped: " + long_folder + "/a.bmp";
  const std::string pipe_line = "\t!!!not a regular file, skipped: " + dir.file("eyes/e2/pipe.bmp");
  const auto lines_of = [&](const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& line : tt::log_lines(dir.file(log)))
      if (line.rfind("file close: ", 0) != 0) out.push_back(line);
    return out;
  };
  const QString left_out = QStringLiteral(
      "3 images found, 2 skipped (1 with a path longer than 99 characters; 1 not a regular file); "
      "the log names them");

  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    g_lib.dirty = 0;
    from_folder("eyes");
    EXPECT_TRUE(answers.boxes.empty());
    EXPECT_EQ(g_lib.nEntry, 3);
    EXPECT_EQ(lib_path(), QStringLiteral("Untitled_%1.ilb").arg(n));
    EXPECT_EQ(QString::fromStdU16String(g_logFileName), QStringLiteral("./TARVEX_Untitled_%1.ilb.log").arg(n));
    EXPECT_EQ(pane(), left_out);
  }
  // Both logs hold their own scan's lines, in the scan's order.
  for (const char* log : {"TARVEX_Untitled_1.ilb.log", "TARVEX_Untitled_2.ilb.log"})
    EXPECT_EQ(lines_of(log), (std::vector<std::string>{pipe_line, long_line})) << log;

  // No image: the library, its log and the pane stay; the message says why.
  g_lib.dirty = 0;
  from_folder("pipes");
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_EQ(answers.boxes[0].text,
            QStringLiteral("No image (a .jpg or .bmp file) was found in \"") + q(dir.file("pipes")) +
                QStringLiteral("\"; the current library is kept.\n0 images found, 1 skipped (1 not a regular "
                               "file); the log names them"));
  EXPECT_EQ(answers.boxes[0].caption, g_appTitle);
  EXPECT_EQ(g_lib.nEntry, 3);
  EXPECT_EQ(lib_path(), QStringLiteral("Untitled_2.ilb"));
  EXPECT_EQ(QString::fromStdU16String(g_logFileName), QStringLiteral("./TARVEX_Untitled_2.ilb.log"));
  EXPECT_EQ(
      lines_of("TARVEX_Untitled_2.ilb.log"),
      (std::vector<std::string>{pipe_line, long_line, "\t!!!not a regular file, skipped: " + dir.file("pipes/p.bmp")}));
  EXPECT_EQ(root_text(), "Untitled_2 (3 items)");

  // A scan that leaves nothing out leaves the pane empty.
  answers.boxes.clear();
  g_lib.dirty = 0;
  from_folder("eyes/e1");
  EXPECT_TRUE(answers.boxes.empty());
  EXPECT_EQ(g_lib.nEntry, 2);
  EXPECT_EQ(pane(), QString());
}

TEST_F(LibraryCommands, TheLogOpensWithTheDesktopsOpener) {
  from_folder("eyes");
  dlg->OnLogOpen();
  ASSERT_EQ(answers.opened.size(), 1u);
  EXPECT_EQ(answers.opened[0], q(dir.file("TARVEX_Untitled_1.ilb.log")));
  CloseLog();
  std::remove(dir.file("TARVEX_Untitled_1.ilb.log").c_str());
  dlg->OnLogOpen();  // no log file: nothing opens, nothing is reported
  EXPECT_EQ(answers.opened.size(), 1u);
  EXPECT_TRUE(answers.boxes.empty());
}

// A desktop without a program for the log's type: the user is told where the
// log is, by its full path, in a box with the application's caption.
TEST_F(LibraryCommands, WithoutAnOpenerTheLogsPlaceIsTold) {
  from_folder("eyes");
  answers.opener = false;
  dlg->OnLogOpen();
  ASSERT_EQ(answers.opened.size(), 1u);
  ASSERT_EQ(answers.boxes.size(), 1u);
  const QString full = q(dir.file("TARVEX_Untitled_1.ilb.log"));
  EXPECT_EQ(answers.boxes[0].text, QStringLiteral("No program is set to open the log file. The log is at:\r\n") + full);
  EXPECT_TRUE(QFileInfo(full).isAbsolute());
  EXPECT_EQ(answers.boxes[0].caption, g_appTitle);
  EXPECT_EQ(answers.boxes[0].type & MB_TYPEMASK, UINT(MB_OK));
}

// The open and save dialogs show each filter by its name as the application
// writes it, once (not followed by Qt's own list of its patterns).
TEST_F(LibraryCommands, FileDialogsShowEachFilterOnce) {
  struct Case {
    const char* filter;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {"Iris Lib Files(*.ilb)|*.ilb|All Files(*.*)|*.*|", {"Iris Lib Files(*.ilb)", "All Files(*.*)"}},
      {"Iris Image Files(*.bmp;*.jpg)|*.bmp;*.jpg|All Files(*.*)|*.*|",
       {"Iris Image Files(*.bmp;*.jpg)", "All Files(*.*)"}},
  };
  for (const Case& c : cases)
    for (bool open : {true, false}) {
      SCOPED_TRACE(std::string(c.filter) + (open ? " open" : " save"));
      const auto dialog = prompt_make_file_dialog(dlg, open, QString::fromLatin1(c.filter), QString());
      dialog->setOption(QFileDialog::DontUseNativeDialog);
      dialog->show();
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      ASSERT_NE(types, nullptr);
      std::vector<std::string> shown;
      for (int i = 0; i < types->count(); ++i) shown.push_back(types->itemText(i).toStdString());
      EXPECT_EQ(shown, c.shown);
      // The patterns still choose the files.
      EXPECT_EQ(dialog->nameFilters().size(), qsizetype(c.shown.size()));
      dialog->reject();
    }
}

// A prompt never shows a busy cursor: the arrow is over every message box and
// file dialog, also those that come while a command's wait cursor is up; once
// the command ends no override is left.
TEST_F(LibraryCommands, PromptsShowTheArrow) {
  struct Case {
    const char* name;
    std::function<void()> run;
    size_t prompts;
  };
  const std::vector<Case> cases = {
      {"NewsSavePrompt",
       [&] {
         from_folder("eyes");
         answers.box_answer = IDNO;
         dlg->OnLibNew();
       },
       1},
      {"NewsSaveFileDialog",
       [&] {
         from_folder("eyes");
         answers.box_answer = IDYES;
         answers.file.clear();
         dlg->OnLibNew();
       },
       2},
      {"OpensLoadFailure",
       [&] {
         g_lib.dirty = 0;  // no save prompt first
         answers.file = q(dir.file("missing.ilb"));
         dlg->OnLibOpen();
       },
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers.cursors.clear();
    c.run();
    ASSERT_EQ(answers.cursors.size(), c.prompts);
    for (Qt::CursorShape shape : answers.cursors) EXPECT_EQ(shape, Qt::ArrowCursor);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
}

}  // namespace
