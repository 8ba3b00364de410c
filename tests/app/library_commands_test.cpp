// The library commands of the main window: the library states each leaves,
// the save prompt and its results, open failures, refused over-long paths, a
// save and open round trip and the log opener.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/TarvexApp.h"
#include "app/TarvexDlg.h"
#include "engine/log.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString lib_path() { return QString::fromUtf16(g_lib.path); }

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
    delete dlg;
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
  tt::TempDir dir;
  tt::Answerer answers;
  CTarvexDlg* dlg = nullptr;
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

  from_folder("empty");  // new from folder without images: not changed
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
    ASSERT_EQ(answers.boxes.size(), 1u);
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

INSTANTIATE_TEST_SUITE_P(LibraryCommands, SaveResults,
                         ::testing::Values(SaveCase{"NothingToSave", 0, true, IDYES, "x.ilb", -1, false},
                                           SaveCase{"YesUntitledSavesUnderTheChosenName", 1, true, IDYES, "chosen", 0,
                                                    true},
                                           SaveCase{"YesTitledSavesInPlace", 1, false, IDYES, "", 0, true},
                                           SaveCase{"FileDialogCancelled", 1, true, IDYES, "", -2, false},
                                           SaveCase{"NotWritten", 1, true, IDYES, "no/such/folder/x.ilb", -3, false},
                                           SaveCase{"No", 1, true, IDNO, "x.ilb", 0, false},
                                           SaveCase{"Cancel", 1, false, IDCANCEL, "x.ilb", -4, false}),
                         [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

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
  for (const char* name : {"missing.ilb", "hostile.ilb"}) {
    SCOPED_TRACE(name);
    from_folder("eyes");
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
    EXPECT_EQ(lib_path(), QStringLiteral("Untitled_1.ilb"));
    EXPECT_EQ(root_text(), "Untitled_1 (3 items)");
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

}  // namespace
