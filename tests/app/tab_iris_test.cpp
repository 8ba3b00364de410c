// The iris view pages: the info text, the buttons of each role, showing and
// emptying an entry, the TARGET image chosen from disk and its comparison
// with the SOURCE entry, and the main window's view refresh.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "app/TabIris.h"
#include "app/TarvexApp.h"
#include "app/TarvexDlg.h"
#include "tests/app/board_pixels.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/eye_library.h"
#include "tests/support/fixtures.h"
#include "tests/support/synthetic_eye.h"

namespace {

TEST(IrisInfoText, FormatsTitleAndBothBoundaries) {
  EXPECT_EQ(iris_info_text(QStringLiteral("eye01"), 35.5, 0.8123, 102, 0.65),
            QStringLiteral("\"eye01\"\r\n\r\ninner boundary:(35.5,0.812)\r\nouter boundary:(102,0.650)\r\n"));
  EXPECT_EQ(iris_info_text(QStringLiteral("a"), 40.25, -1, 95.5, 1),
            QStringLiteral("\"a\"\r\n\r\ninner boundary:(40.25,-1.000)\r\nouter boundary:(95.5,1.000)\r\n"));
}

struct VerdictCase {
  const char* name;
  int code;
  double distance, threshold;
  const char* want;
};

class CompareText : public ::testing::TestWithParam<VerdictCase> {
 protected:
  tt::QtApp app;  // the string table is a Qt resource
};

TEST_P(CompareText, VerdictAndFigures) {
  const VerdictCase& c = GetParam();
  EXPECT_EQ(iris_compare_text(c.code, QStringLiteral("src"), QStringLiteral("tgt"), c.distance, c.threshold),
            QString::fromUtf8(c.want));
}

const double k_nan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    Cases, CompareText,
    ::testing::Values(
        VerdictCase{"below", 0, 0.2, 0.36,
                    "SAME EYE\n\nThe hamming distance of \"src\" and \"tgt\" is  0.2.\nThe result is based on the "
                    "threshold 0.36\n.\n"},
        VerdictCase{"equal", 0, 0.36, 0.36,
                    "SAME EYE\n\nThe hamming distance of \"src\" and \"tgt\" is 0.36.\nThe result is based on the "
                    "threshold 0.36\n.\n"},
        VerdictCase{"above", 0, 0.3601, 0.36,
                    "DIFFERENT EYE\n\nThe hamming distance of \"src\" and \"tgt\" is 0.36.\nThe result is based on "
                    "the threshold 0.36\n.\n"},
        VerdictCase{"not_a_number", 0, k_nan, 0.36,
                    "DIFFERENT EYE\n\nThe hamming distance of \"src\" and \"tgt\" is  nan.\nThe result is based on "
                    "the threshold 0.36\n.\n"},
        VerdictCase{"failed_localisation", YQP_ERR_LOCATE, 0, 0.36, "Failed to Compare. ERR code=-10101"},
        VerdictCase{"unreadable", YQP_PENDING, 0, 0.36, "Failed to Compare. ERR code=-1000"}),
    [](const auto& info) { return std::string(info.param.name); });

using tt::all_face;
using tt::red_pixels;

// A library of two eyes with two captures each under a temporary folder, an
// extra capture of eye 0 as a JPEG, an image without an eye, a file that is
// not an image, and the pages of both roles.
class IrisPages : public ::testing::Test {
 protected:
  void SetUp() override {
    param_read(nullptr, &g_params);
    // No evaluation: the threshold is the library's until a test sets one.
    memset(&g_stats, 0, sizeof g_stats);
    hfv_init(&g_hfv, 48, 512, 6);
    paths = tt::write_eye_tree(dir.file("lib"), 2, 2);
    ASSERT_EQ(lib_create(&g_params, &g_lib, tt::u16(dir.file("lib")).c_str(), &g_hfv, YQP_LIB_FOLDER), 0);
    ASSERT_EQ(g_lib.nEntry, 4);
    ASSERT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(0, 2)), dir.file("probe.jpg")));
    ASSERT_TRUE(tt::write_blank(dir.file("blank.bmp"), 60, 80, 120));
    tt::write_file(dir.file("notes.bmp"), "not an image");
    source.m_nRole = 0;
    target.m_nRole = 1;
    ASSERT_TRUE(source.Create(IDD_TAB_IRIS, nullptr));
    ASSERT_TRUE(target.Create(IDD_TAB_IRIS, nullptr));
  }
  void TearDown() override {
    tt::release_app_globals();
    memset(&g_stats, 0, sizeof g_stats);
  }
  // Chooses `file` in the TARGET page's file dialog.
  void open_target(const std::string& file) {
    answers.file = QString::fromStdString(file);
    target.OnCommand(MAKEWPARAM(IDC_OPEN_FILE, BN_CLICKED), 0);
  }
  QString compare() {
    const size_t before = answers.boxes.size();
    target.OnCommand(MAKEWPARAM(IDC_TARGET_SOURCE, BN_CLICKED), 0);
    EXPECT_EQ(answers.boxes.size(), before + 1);
    if (answers.boxes.size() != before + 1) return QString();
    EXPECT_EQ(answers.boxes.back().caption, g_appTitle);
    EXPECT_EQ(answers.boxes.back().type & MB_TYPEMASK, MB_OK);
    return answers.boxes.back().text;
  }

  tt::QtApp app;
  tt::TempDir dir;
  tt::Answerer answers;
  tt::AppTitle title;
  std::vector<std::string> paths;
  CTabIris source, target;
};

TEST_F(IrisPages, StartEmptyWithTheirControlsInPlace) {
  for (CTabIris* page : {&source, &target}) {
    EXPECT_EQ(page->GetDlgItem(IDC_CTRL_EYE), &page->m_ctrlEye);
    EXPECT_EQ(page->GetDlgItem(IDC_CTRL_NORMAL), &page->m_ctrlNormal);
    EXPECT_EQ(page->m_ctrlEye.m_strName, QStringLiteral("ctrl_Eye"));
    EXPECT_EQ(page->m_ctrlNormal.m_strName, QStringLiteral("ctrl_Normal"));
    ASSERT_NE(page->m_ctrlEye.GetBitmap(), nullptr);
    ASSERT_NE(page->m_ctrlNormal.GetBitmap(), nullptr);
    EXPECT_EQ(page->m_ctrlEye.GetBitmap()->size(), page->m_ctrlEye.size());
    EXPECT_TRUE(all_face(page->m_ctrlEye));
    EXPECT_TRUE(all_face(page->m_ctrlNormal));
    EXPECT_TRUE(page->GetInfoText().isEmpty());
    EXPECT_TRUE(page->m_staticInfo.text().isEmpty());
    EXPECT_FALSE(page->m_editHidden.isVisibleTo(page));
    // The strip control is wider than it is high, the eye control below the
    // buttons' row and left of the text.
    EXPECT_GT(page->m_ctrlNormal.width(), 5 * page->m_ctrlNormal.height());
    EXPECT_LT(page->m_ctrlEye.geometry().right(), page->m_staticInfo.geometry().left());
  }
  EXPECT_EQ(target.m_btnOpenFile.text(), QStringLiteral("Open File..."));
  EXPECT_EQ(target.m_btnTargetSource.text(), QStringLiteral("Target:Source"));
}

TEST_F(IrisPages, SourcePageNeverShowsItsButtons) {
  EXPECT_FALSE(source.m_btnOpenFile.isVisibleTo(&source));
  EXPECT_FALSE(source.m_btnTargetSource.isVisibleTo(&source));
  EXPECT_FALSE(source.m_btnOpenFile.isEnabled());
  EXPECT_FALSE(source.m_btnTargetSource.isEnabled());
  g_source = &g_lib.entries[0];
  answers.file = QString::fromStdString(paths[1]);
  source.ShowIris();
  EXPECT_FALSE(source.m_btnOpenFile.isVisibleTo(&source));
  EXPECT_FALSE(source.m_btnOpenFile.isEnabled());
  // Their commands do nothing on this page.
  source.OnCommand(MAKEWPARAM(IDC_OPEN_FILE, BN_CLICKED), 0);
  source.OnCommand(MAKEWPARAM(IDC_TARGET_SOURCE, BN_CLICKED), 0);
  EXPECT_EQ(g_target, nullptr);
  EXPECT_TRUE(answers.boxes.empty());
}

TEST_F(IrisPages, TargetButtonsFollowTheLibraryAndBothEntries) {
  struct Case {
    const char* name;
    double mode;
    int entries;
    bool open;
  } cases[] = {{"folder library", 0, 4, true},
               {"pair library", YQP_MODE_PAIR, 4, false},
               {"pair mode truncated", YQP_MODE_PAIR + 0.7, 4, false},
               {"empty library", 0, 0, false}};
  const int entries = g_lib.nEntry;
  for (const Case& c : cases) {
    g_lib.params[MODE_] = c.mode;
    g_lib.nEntry = c.entries;
    target.ShowIris();
    EXPECT_EQ(target.m_btnOpenFile.isEnabled(), c.open) << c.name;
    EXPECT_TRUE(target.m_btnOpenFile.isVisibleTo(&target)) << c.name;
  }
  g_lib.params[MODE_] = 0;
  g_lib.nEntry = entries;
  EXPECT_FALSE(target.m_btnTargetSource.isEnabled());
  open_target(paths[1]);
  EXPECT_FALSE(target.m_btnTargetSource.isEnabled());  // no SOURCE entry yet
  g_source = &g_lib.entries[0];
  target.ShowIris();
  EXPECT_TRUE(target.m_btnTargetSource.isEnabled());
}

TEST_F(IrisPages, ShowsTheSourceEntryWithCirclesOnItsBoundaries) {
  g_source = &g_lib.entries[0];
  ASSERT_TRUE(source.ShowIris());
  const tt::eye_image eye = tt::render_eye(tt::eye_variant(0, 0));
  // The circles found lie on the drawn boundaries.
  EXPECT_NEAR(source.m_ctrlEye.m_pupil[0], eye.pupil.radius, 3);
  EXPECT_NEAR(source.m_ctrlEye.m_pupil[1], eye.pupil.row, 3);
  EXPECT_NEAR(source.m_ctrlEye.m_pupil[2], eye.pupil.col, 3);
  EXPECT_NEAR(source.m_ctrlEye.m_iris[0], eye.iris.radius, 4);
  EXPECT_NEAR(source.m_ctrlEye.m_iris[1], eye.iris.row, 4);
  EXPECT_NEAR(source.m_ctrlEye.m_iris[2], eye.iris.col, 4);
  // The info text names the entry and the circles, with CR LF line breaks,
  // shown as plain line breaks.
  const QString want = iris_info_text(QStringLiteral("img0"), source.m_ctrlEye.m_pupil[0], g_lib.entries[0].p_match,
                                      source.m_ctrlEye.m_iris[0], g_lib.entries[0].s_match);
  EXPECT_EQ(source.GetInfoText(), want);
  EXPECT_TRUE(source.GetInfoText().startsWith(QStringLiteral("\"img0\"\r\n\r\ninner boundary:(")));
  EXPECT_EQ(source.m_staticInfo.text(), QString(want).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  // Red outlines over the eye; the strip is a picture, not the face colour.
  EXPECT_GT(red_pixels(source.m_ctrlEye), 100);
  EXPECT_FALSE(all_face(source.m_ctrlNormal));
  EXPECT_EQ(red_pixels(source.m_ctrlNormal), 0);
  // The entry took the new circles.
  EXPECT_EQ(g_lib.entries[0].p_radius, source.m_ctrlEye.m_pupil[0]);
}

TEST_F(IrisPages, NoSelectionEmptiesThePage) {
  g_source = &g_lib.entries[1];
  ASSERT_TRUE(source.ShowIris());
  g_source = nullptr;
  EXPECT_FALSE(source.ShowIris());
  EXPECT_TRUE(source.GetInfoText().isEmpty());
  EXPECT_TRUE(source.m_staticInfo.text().isEmpty());
  for (float v : source.m_ctrlEye.m_pupil) EXPECT_EQ(v, -1);
  for (float v : source.m_ctrlEye.m_iris) EXPECT_EQ(v, -1);
  EXPECT_TRUE(all_face(source.m_ctrlEye));
  EXPECT_TRUE(all_face(source.m_ctrlNormal));
}

// The page's text for an entry whose image cannot be read, and what its label
// shows of it (without the break opportunities of a long path).
QString unreadable(const std::string& path) {
  return QStringLiteral("Cannot read \"%1\" as an eye image.").arg(QString::fromStdString(path));
}
QString shown_text(const CTabIris& page) { return QString(page.m_staticInfo.text()).remove(QChar(0x200B)); }

// An entry whose file has gone empties the page (no picture or circle of the
// previous eye stays) and its text says that the image cannot be read.
TEST_F(IrisPages, UnreadableEntryEmptiesThePageAndSaysSo) {
  g_source = &g_lib.entries[2];
  ASSERT_TRUE(source.ShowIris());
  const std::u16string gone = tt::u16(dir.file("gone.bmp"));
  std::memcpy(g_lib.entries[2].path, gone.c_str(), (gone.size() + 1) * sizeof(char16_t));
  EXPECT_FALSE(source.ShowIris());
  EXPECT_EQ(source.GetInfoText(), unreadable(dir.file("gone.bmp")));
  EXPECT_EQ(shown_text(source), source.GetInfoText());
  EXPECT_TRUE(all_face(source.m_ctrlEye));
  EXPECT_TRUE(all_face(source.m_ctrlNormal));
  for (float v : source.m_ctrlEye.m_pupil) EXPECT_EQ(v, -1);
  for (float v : source.m_ctrlEye.m_iris) EXPECT_EQ(v, -1);
  EXPECT_TRUE(answers.boxes.empty());

  // A readable image that parameters out of their range keep from being
  // localised: emptied too, and said to be not located.
  g_source = &g_lib.entries[1];
  ASSERT_TRUE(source.ShowIris());
  g_lib.params[SMOOTH_Q] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(source.ShowIris());
  EXPECT_EQ(source.GetInfoText(),
            QStringLiteral("Failed to locate the iris of \"%1\"").arg(QString::fromStdString(paths[1])));
  EXPECT_TRUE(all_face(source.m_ctrlEye));
  EXPECT_EQ(source.m_ctrlEye.m_pupil[0], -1);
}

// The SOURCE page follows clicks on the library tree: a readable entry, then
// one whose file was deleted or is not an image (the page emptied, the text
// saying so, no box, the clicked leaf selected), a refresh as after a
// command (the same, still no box), then a readable entry shown again.
TEST_F(IrisPages, ClickedEntryThatCannotBeReadEmptiesTheSourcePage) {
  auto* dlg = new CTarvexDlg;
  g_mainDlg = dlg;
  ASSERT_TRUE(dlg->CreateMain());
  dlg->RefreshViews(REFRESH_TREES);
  QTreeCtrl& tree = dlg->m_pageLibrary.m_tree;
  CTabIris& page = dlg->m_pageSource;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg));
  const auto leaf = [&](int entry) -> QTreeWidgetItem* {
    QTreeWidgetItem* root = tree.topLevelItem(0);
    for (int c = 0; c < root->childCount(); ++c)
      for (int l = 0; l < root->child(c)->childCount(); ++l)
        if (QTreeCtrl::GetItemData(root->child(c)->child(l)) == entry) return root->child(c)->child(l);
    return nullptr;
  };
  const auto click = [&](int entry) {
    QTreeWidgetItem* it = leaf(entry);
    ASSERT_NE(it, nullptr);
    it->parent()->setExpanded(true);
    tree.scrollToItem(it);
    QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.visualItemRect(it).center());
    ASSERT_EQ(tree.selectedItems(), QList<QTreeWidgetItem*>{it});
    EXPECT_EQ(g_source, &g_lib.entries[entry]);
  };
  const auto expect_shown = [&](const char* title) {
    EXPECT_TRUE(page.GetInfoText().startsWith(QStringLiteral("\"%1\"\r\n").arg(QLatin1String(title))));
    EXPECT_GT(red_pixels(page.m_ctrlEye), 100);
    EXPECT_FALSE(all_face(page.m_ctrlNormal));
    EXPECT_GT(page.m_ctrlEye.m_pupil[0], 0);
  };
  const auto expect_unreadable = [&](const std::string& path) {
    EXPECT_EQ(page.GetInfoText(), unreadable(path));
    EXPECT_EQ(shown_text(page), page.GetInfoText());
    EXPECT_TRUE(all_face(page.m_ctrlEye));
    EXPECT_TRUE(all_face(page.m_ctrlNormal));
    for (float v : page.m_ctrlEye.m_pupil) EXPECT_EQ(v, -1);
    for (float v : page.m_ctrlEye.m_iris) EXPECT_EQ(v, -1);
    EXPECT_TRUE(answers.boxes.empty());
  };
  struct Case {
    const char* name;
    int entry;
    std::function<void(const std::string&)> spoil;
  } cases[] = {{"deleted", 1, [](const std::string& path) { ASSERT_EQ(std::remove(path.c_str()), 0); }},
               {"not an image", 2, [](const std::string& path) { tt::write_file(path, "not an image"); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    click(0);
    expect_shown("img0");
    c.spoil(paths[size_t(c.entry)]);
    click(c.entry);
    expect_unreadable(paths[size_t(c.entry)]);
    dlg->RefreshViews(REFRESH_TREES);
    expect_unreadable(paths[size_t(c.entry)]);
  }
  click(3);
  expect_shown("img1");
  dlg->DestroyWindow();
  tt::settle();
}

TEST_F(IrisPages, OpenFileMakesANewTargetEntryEachTime) {
  const int32_t held = g_allocCount - g_freeCount;
  open_target(dir.file("probe.jpg"));
  ASSERT_NE(g_target, nullptr);
  EXPECT_EQ(QString::fromUtf16(g_target->path), QString::fromStdString(dir.file("probe.jpg")));
  EXPECT_NE(g_target->p_radius, 0.0f);  // localised from scratch
  EXPECT_TRUE(target.GetInfoText().startsWith(QStringLiteral("\"probe\"\r\n")));
  EXPECT_GT(red_pixels(target.m_ctrlEye), 100);
  EXPECT_EQ(g_allocCount - g_freeCount, held + 1);  // the entry alone stays

  // A second image replaces the first entry, which is released.
  open_target(paths[3]);
  EXPECT_EQ(QString::fromUtf16(g_target->path), QString::fromStdString(paths[3]));
  EXPECT_TRUE(target.GetInfoText().startsWith(QStringLiteral("\"img1\"\r\n")));
  EXPECT_EQ(g_allocCount - g_freeCount, held + 1);
  EXPECT_TRUE(answers.boxes.empty());

  // Cancel changes nothing.
  iris_entry* kept = g_target;
  answers.file.clear();
  target.OnCommand(MAKEWPARAM(IDC_OPEN_FILE, BN_CLICKED), 0);
  EXPECT_EQ(g_target, kept);
}

TEST_F(IrisPages, PathThatDoesNotFitTheEntryIsRefused) {
  open_target(paths[1]);
  iris_entry* kept = g_target;
  const QString before = target.GetInfoText();
  std::string longer = dir.file(std::string(120, 'x') + ".bmp");
  open_target(longer);
  EXPECT_EQ(g_target, kept);
  EXPECT_EQ(target.GetInfoText(), before);
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_TRUE(answers.boxes[0].text.contains(QStringLiteral("longer than 99")));
  EXPECT_TRUE(answers.boxes[0].text.contains(QString::fromStdString(longer)));
  // 99 units fit.
  std::string fits = dir.file("");
  fits += std::string(99 - fits.size() - 4, 'y') + ".bmp";
  ASSERT_EQ(fits.size(), 99u);
  open_target(fits);
  EXPECT_NE(g_target, kept);
  EXPECT_EQ(QString::fromUtf16(g_target->path), QString::fromStdString(fits));
}

// An empty file, a text file and a cut image cannot be read: each is told,
// and the previous image is not left on show for it.
TEST_F(IrisPages, TargetFileThatIsNotAnImage) {
  const std::string bytes = tt::read_file(paths[1]);
  tt::write_file(dir.file("empty.bmp"), "");
  tt::write_file(dir.file("cut.bmp"), bytes.substr(0, bytes.size() / 2));
  g_source = &g_lib.entries[0];
  for (const char* name : {"notes.bmp", "empty.bmp", "cut.bmp"}) {
    SCOPED_TRACE(name);
    answers.boxes.clear();
    open_target(paths[1]);
    ASSERT_FALSE(all_face(target.m_ctrlEye));
    open_target(dir.file(name));
    ASSERT_NE(g_target, nullptr);
    ASSERT_EQ(answers.boxes.size(), 1u);
    EXPECT_EQ(answers.boxes[0].text,
              QStringLiteral("Cannot read \"%1\" as an eye image.").arg(QString::fromStdString(dir.file(name))));
    EXPECT_TRUE(all_face(target.m_ctrlEye));
    EXPECT_TRUE(all_face(target.m_ctrlNormal));
    EXPECT_EQ(target.GetInfoText(), answers.boxes[0].text);  // the page says it too
    EXPECT_EQ(compare(), QStringLiteral("Failed to Compare. ERR code=%1").arg(YQP_PENDING));
  }
}

TEST_F(IrisPages, TargetWhoseLocalisationFailsIsReportedNotCompared) {
  g_source = &g_lib.entries[0];
  open_target(dir.file("blank.bmp"));
  EXPECT_TRUE(answers.boxes.empty());  // the image was read and is shown
  EXPECT_FALSE(target.GetInfoText().isEmpty());
  EXPECT_EQ(compare(), QStringLiteral("Failed to Compare. ERR code=-10101"));
}

TEST_F(IrisPages, SameImageIsTheSameEye) {
  g_source = &g_lib.entries[0];
  tt::write_file(dir.file("copy.bmp"), tt::read_file(paths[0]));
  open_target(dir.file("copy.bmp"));
  EXPECT_EQ(compare(), QStringLiteral("SAME EYE\n\nThe hamming distance of \"img0\" and \"copy\" is    0.\n"
                                      "The result is based on the threshold 0.36\n.\n"));
}

// The threshold is the evaluation's when set, else the library's T_DECISION;
// a distance equal to it is the same eye.
TEST_F(IrisPages, DistanceEqualToTheThresholdIsTheSameEye) {
  g_source = &g_lib.entries[0];
  open_target(paths[2]);  // eye 1: another eye
  double distance = -1;
  ASSERT_EQ(lib_verify(g_lib.hfv, &g_lib.params, &distance), 0);
  ASSERT_GT(distance, 0.0);
  g_stats.decision_threshold = distance;
  EXPECT_TRUE(compare().startsWith(QStringLiteral("SAME EYE\n\n")));
  g_stats.decision_threshold = std::nextafter(distance, 0.0);
  EXPECT_TRUE(compare().startsWith(QStringLiteral("DIFFERENT EYE\n\n")));
  g_stats.decision_threshold = 0;
  g_lib.params[T_DECISION] = distance;
  EXPECT_TRUE(compare().startsWith(QStringLiteral("SAME EYE\n\n")));
  g_lib.params[T_DECISION] = std::nextafter(distance, 0.0);
  EXPECT_TRUE(compare().startsWith(QStringLiteral("DIFFERENT EYE\n\n")));
}

// The main window's view refresh shows both pages' entries.
TEST_F(IrisPages, MainWindowRefreshShowsBothViews) {
  auto* dlg = new CTarvexDlg;
  g_mainDlg = dlg;
  ASSERT_TRUE(dlg->CreateMain());
  g_source = &g_lib.entries[1];
  auto* entry = static_cast<iris_entry*>(mem_calloc(1, sizeof(iris_entry)));
  std::memcpy(entry->path, g_lib.entries[3].path, sizeof entry->path);
  g_target = entry;
  dlg->RefreshViews(0);
  EXPECT_TRUE(dlg->m_pageSource.GetInfoText().startsWith(QStringLiteral("\"img1\"")));
  EXPECT_TRUE(dlg->m_pageTarget.GetInfoText().startsWith(QStringLiteral("\"img1\"")));
  EXPECT_GT(red_pixels(dlg->m_pageSource.m_ctrlEye), 100);
  EXPECT_GT(red_pixels(dlg->m_pageTarget.m_ctrlEye), 100);
  EXPECT_TRUE(dlg->m_pageTarget.m_btnTargetSource.isEnabled());
  EXPECT_FALSE(dlg->m_pageSource.m_btnOpenFile.isVisibleTo(&dlg->m_pageSource));
  dlg->DestroyWindow();
  tt::settle();
}

}  // namespace
namespace {

// True when `w` lies wholly inside every ancestor up to `top`, so no part of
// it is clipped away.
bool wholly_visible(const QWidget* w, const QWidget* top) {
  QRect r = w->rect();
  for (const QWidget* p = w; p != top; p = p->parentWidget()) {
    if (!p->isVisible()) return false;
    r.translate(p->pos());
    if (!p->parentWidget()->rect().contains(r)) return false;
  }
  return true;
}

// The main window with a SOURCE entry of the library (BMP), a TARGET image
// opened from a JPEG file and their comparison: both eyes with their
// circles, both strips and both texts wholly on show. With TARVEX_SCREENSHOT
// set the window and the comparison's message are saved there as PNG files.
TEST_F(IrisPages, Picture) {
  auto* dlg = new CTarvexDlg;
  g_mainDlg = dlg;
  ASSERT_TRUE(dlg->CreateMain());
  g_source = &g_lib.entries[0];
  dlg->RefreshViews(0);
  answers.file = QString::fromStdString(dir.file("probe.jpg"));
  dlg->m_pageTarget.m_btnOpenFile.click();
  ASSERT_NE(g_target, nullptr);
  dlg->m_pageTarget.m_btnTargetSource.click();
  ASSERT_EQ(answers.boxes.size(), 1u);
  EXPECT_TRUE(answers.boxes[0].text.startsWith(QStringLiteral("SAME EYE\n\n"))) << answers.boxes[0].text.toStdString();
  tt::spin();
  for (CTabIris* page : {&dlg->m_pageSource, &dlg->m_pageTarget}) {
    EXPECT_TRUE(wholly_visible(&page->m_ctrlEye, dlg));
    EXPECT_TRUE(wholly_visible(&page->m_ctrlNormal, dlg));
    EXPECT_TRUE(wholly_visible(&page->m_staticInfo, dlg));
    // The text's lines fit its control.
    const QRect need = page->m_staticInfo.fontMetrics().boundingRect(page->m_staticInfo.contentsRect(),
                                                                     Qt::TextWordWrap, page->m_staticInfo.text());
    EXPECT_LE(need.height(), page->m_staticInfo.contentsRect().height());
    EXPECT_GT(red_pixels(page->m_ctrlEye), 100);
  }
  const QImage shot = dlg->grab().toImage();
  const QString folder = qEnvironmentVariable("TARVEX_SCREENSHOT");
  if (!folder.isEmpty()) {
    shot.save(folder + QStringLiteral("/tarvex_iris_views.png"));
    const QRect views(
        dlg->m_tabSource.mapTo(dlg, QPoint()),
        QSize(dlg->m_tabSource.width(), dlg->m_tabTarget.mapTo(dlg, QPoint()).y() + dlg->m_tabTarget.height() -
                                            dlg->m_tabSource.mapTo(dlg, QPoint()).y()));
    shot.copy(views).scaled(views.size() * 2).save(folder + QStringLiteral("/tarvex_iris_views_x2.png"));
    const int hold = qEnvironmentVariableIntValue("TARVEX_SCREENSHOT_HOLD");
    if (hold > 0) tt::spin(hold);
  }
  dlg->DestroyWindow();
  tt::settle();
}

}  // namespace
