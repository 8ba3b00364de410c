// The one-to-one and one-to-many commands of the main window on synthetic
// eye images: one eye, two eyes, an image without an eye, files that cannot
// be read and paths too long for an entry, a comparison that fails,
// identification after a build, a library without a usable entry, and
// distances equal to the threshold (rejected: acceptance is strictly below
// it).
#include <gtest/gtest.h>

#include <QPointer>

#include <cmath>
#include <deque>
#include <functional>
#include <limits>

#include "app/DlgBuild.h"
#include "app/TarvexDlg.h"
#include "app/res/resource.h"
#include "tests/app/app_library.h"
#include "tests/app/board_pixels.h"

namespace {

// Answers the file dialogs from a queue (empty: cancel) and records boxes.
class Files : public tt::Answerer {
 public:
  bool FileDialog(bool, const QString&, QString* path, const QString& title) override {
    ++dialogs;
    titles.push_back(title);
    if (queue.empty()) return false;
    *path = queue.front();
    queue.pop_front();
    return true;
  }
  std::deque<QString> queue;
  int dialogs = 0;
  QString last() const { return boxes.empty() ? QString() : boxes.back().text; }
};

const QString kNote = QStringLiteral(
    "The result is based on the threshold 0.36; which is from the  experimental results of UBRIS,CASIA and MMU.");

class Matching : public tt::AppLibrary {
 protected:
  void SetUp() override {
    tt::AppLibrary::SetUp();
    dlg = new CTarvexDlg;
    g_mainDlg = dlg;
    ASSERT_TRUE(dlg->CreateMain());
  }
  void TearDown() override {
    delete dlg.data();
    g_mainDlg = nullptr;
    tt::AppLibrary::TearDown();
  }
  // Capture `image` of eye `eye` written to dir/name.
  QString eye_file(int eye, int image, const std::string& name) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(tt::write_eye(tt::render_eye(tt::eye_variant(eye, image)), path));
    return QString::fromStdString(path);
  }
  QString blank_file(const std::string& name) {
    EXPECT_TRUE(tt::write_blank(dir.file(name), 60, 80));
    return QString::fromStdString(dir.file(name));
  }
  // 3 eyes x 3 captures, built by the three phases.
  void built_library() {
    eye_library(3, 3);
    ASSERT_EQ(lib_locate_all(&g_lib), 0);
    ASSERT_EQ(lib_code_all(&g_lib), 0);
    ASSERT_EQ(lib_compare_all(&g_lib, &g_stats, nullptr), 0);
  }
  // The pair's mean distance, from its codes again.
  double pair_distance() {
    std::vector<double> buffer(4 * size_t(g_lib.nEntry));
    eval_stats stats{};
    EXPECT_EQ(lib_compare_all(&g_lib, &stats, buffer.data()), 0);
    return (buffer[0] + buffer[1]) / 2.0;
  }
  // The probe's closest entry and distance, as identification gives them.
  int identify(const QString& probe, double* distance) {
    iris_entry e{};
    const std::u16string p = probe.toStdU16String();
    std::copy(p.begin(), p.end(), e.path);
    int32_t result = 0, located = 0;
    iris_workspace* ws = entry_localise(&e, &g_lib.params, &result, &located);
    std::vector<double> d(size_t(g_lib.nEntry));
    const int closest = ws ? lib_identify(&g_lib, ws, d.data()) : -1;
    if (ws) {
      workspace_free(ws);
      mem_free(ws);
    }
    *distance = closest >= 0 ? d[size_t(closest)] : -1;
    return closest;
  }

  QPointer<CTarvexDlg> dlg;
  Files files;
};

TEST_F(Matching, TheOneToOneCommandIsOfferedAtStart) {
  ASSERT_TRUE(dlg->HasCommandHandler(ID_MATCH_ONE_ONE));
  EXPECT_TRUE(dlg->HasCommandHandler(ID_MATCH_ONE_MANY));
  EXPECT_TRUE(dlg->HasCommandHandler(ID_LIB_BUILD));
}

// The build command shows the run in its dialog (window log mode) and puts
// the log mode back afterwards; OK marks the library changed.
TEST_F(Matching, TheBuildCommandRunsTheDialogAndRestoresTheLogMode) {
  eye_library(1, 2);
  g_logMode = YQP_LOG_FILE;
  int32_t mode_in_dialog = 0;
  QTimer::singleShot(0, [&] {
    auto* build = dynamic_cast<CDlgBuild*>(QApplication::activeModalWidget());
    ASSERT_NE(build, nullptr);
    mode_in_dialog = g_logMode;
    ASSERT_TRUE(tt::wait_until([&] { return build->m_feedback.running == 0 && build->m_btnOK.isEnabled(); }));
    build->m_btnOK.click();
  });
  dlg->OnLibBuild();
  EXPECT_EQ(mode_in_dialog, YQP_LOG_WINDOW);
  EXPECT_EQ(g_logMode, YQP_LOG_FILE);
  EXPECT_EQ(g_lib.dirty, 1);
  EXPECT_EQ(g_lib.located, 2);
  EXPECT_EQ(log_file().back(), "========== Build: 2 succeeded, 0 failed, 0 skipped ==========");
}

TEST_F(Matching, TwoImagesOfOneEyeMakeAPairLibraryAndMatch) {
  const QString a = eye_file(0, 0, "a.bmp"), b = eye_file(0, 1, "b.jpg");
  files.queue = {a, b};
  dlg->OnMatchOneOne();
  ASSERT_EQ(files.boxes.size(), 1u);
  const QString text = files.last();
  EXPECT_TRUE(text.startsWith("IRIS_AUTHEN_OK\n\nThe hamming distance of \"a\" and \"b\" is ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith(",They are from one eye.\n\n" + kNote)) << text.toStdString();
  EXPECT_EQ(files.boxes[0].caption, g_appTitle);

  ASSERT_EQ(g_lib.nEntry, 2);
  EXPECT_EQ(g_lib.class_count, 2);
  EXPECT_EQ(g_lib.entries[1].class_id, 1);
  EXPECT_EQ(tt::qs(g_lib.path), "a_b_comp.ilb");
  EXPECT_TRUE(IsPairLibrary(g_lib));
  EXPECT_EQ(g_lib.dirty, 0);
  EXPECT_TRUE(tt::file_exists(dir.file("TARVEX_a_b_comp.log")));
  EXPECT_EQ(g_source, &g_lib.entries[0]);
  ASSERT_NE(g_target, nullptr);
  EXPECT_EQ(tt::qs(g_target->path), b);
  EXPECT_EQ(g_stats.decision_threshold, g_lib.params[T_DECISION]);
  EXPECT_LT(pair_distance(), 0.36);
}

TEST_F(Matching, TwoEyesDoNotMatch) {
  files.queue = {eye_file(0, 0, "left.bmp"), eye_file(1, 0, "right.bmp")};
  dlg->OnMatchOneOne();
  const QString text = files.last();
  EXPECT_TRUE(text.startsWith("IRIS_AUTHEN_FAIL\n\nThe hamming distance of \"left\" and \"right\" is "))
      << text.toStdString();
  EXPECT_TRUE(text.endsWith(",They are from two eyes.\n\n" + kNote));
}

TEST_F(Matching, AFirstImageWithTheWrongExtensionIsAskedForAgain) {
  const QString upper = eye_file(0, 0, "eye.JPG");
  files.queue = {upper, eye_file(0, 0, "a.bmp"), eye_file(0, 1, "b.bmp")};
  dlg->OnMatchOneOne();
  EXPECT_EQ(files.dialogs, 3);
  EXPECT_TRUE(files.last().startsWith("IRIS_AUTHEN_OK"));
  // The first dialog again after the refused image, then the second.
  EXPECT_EQ(files.titles, (std::vector<QString>{"Please select first iris", "Please select first iris",
                                                "Please select second iris"}));
}

TEST_F(Matching, AnImageWithoutAnEyeStopsTheComparison) {
  const QString blank = blank_file("blank.bmp");
  files.queue = {eye_file(0, 0, "a.bmp"), blank};
  dlg->OnMatchOneOne();
  ASSERT_EQ(files.boxes.size(), 1u);
  EXPECT_EQ(files.last(), "Failed to locate the iris of \"" + blank + "\"");
  EXPECT_EQ(g_source, nullptr);
  EXPECT_EQ(g_target, nullptr);
  EXPECT_EQ(g_stats.lib, nullptr);  // not compared
  EXPECT_EQ(g_lib.entries[0].status, YQP_ENTRY_OK);
}

// A comparison whose phases fail reports the failure and its code, not a
// distance it never measured.
TEST_F(Matching, AOneToOneComparisonThatFailsIsReportedWithItsCode) {
  g_params[FV_SIFT] = 200;  // a rotation outside the parameter values the engine works with
  files.queue = {eye_file(0, 0, "a.bmp"), eye_file(0, 1, "b.bmp")};
  dlg->OnMatchOneOne();
  ASSERT_EQ(files.boxes.size(), 1u);
  EXPECT_EQ(files.last(),
            QStringLiteral("IRIS_AUTHEN_FAILED\n\nFailed to compare \"a\" and \"b\". ERR code=%1").arg(YQP_ERR_PARAM));
  EXPECT_TRUE(IsPairLibrary(g_lib));
}

// A first or second path too long for an entry says why its dialog comes back.
TEST_F(Matching, AnOverLongPathIsToldBeforeItsDialogComesBack) {
  const QString longer = QString::fromStdString(dir.file(std::string(120, 'x') + ".bmp"));
  const QString first = QStringLiteral("Please select first iris"),
                second = QStringLiteral("Please select second iris");
  struct Case {
    const char* name;
    bool first_is_long;
    std::vector<QString> titles;
  } cases[] = {{"first", true, {first, first, second}}, {"second", false, {first, second, second}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.boxes.clear();
    files.titles.clear();
    const QString a = eye_file(0, 0, "a.bmp"), b = eye_file(0, 1, "b.bmp");
    files.queue = c.first_is_long ? std::deque<QString>{longer, a, b} : std::deque<QString>{a, longer, b};
    dlg->OnMatchOneOne();
    EXPECT_EQ(files.titles, c.titles);
    ASSERT_EQ(files.boxes.size(), 2u);
    EXPECT_EQ(files.boxes[0].text, "The path of the chosen file is longer than 99 characters:\n" + longer);
    EXPECT_TRUE(files.last().startsWith("IRIS_AUTHEN_OK")) << files.last().toStdString();
  }
}

// The one-to-one report: the verdict strictly below the threshold with the
// note, or the failure with its code (also for a distance that is not a
// number).
TEST_F(Matching, OneToOneTextGivesTheVerdictOrTheFailure) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int failure;
    double distance;
    const char* want;
  } cases[] = {
      {"below", 0, 0.2, "IRIS_AUTHEN_OK\n\nThe hamming distance of \"a\" and \"b\" is  0.2,They are from one eye.\n\n"},
      {"equal", 0, 0.36,
       "IRIS_AUTHEN_FAIL\n\nThe hamming distance of \"a\" and \"b\" is 0.36,They are from two eyes.\n\n"},
      {"not a number", 0, nan, "IRIS_AUTHEN_FAILED\n\nFailed to compare \"a\" and \"b\". ERR code=-10301"},
      {"phase failed", YQP_ERR_CLASSES, 0.2,
       "IRIS_AUTHEN_FAILED\n\nFailed to compare \"a\" and \"b\". ERR code=-10302"},
  };
  for (const Case& c : cases) {
    QString want = QString::fromUtf8(c.want);
    if (want.endsWith(u'\n')) want += kNote;
    EXPECT_EQ(one_one_text(c.failure, QStringLiteral("a"), QStringLiteral("b"), c.distance, 0.36), want) << c.name;
  }
}

TEST_F(Matching, AnImageThatCannotBeReadIsNotCalledUnlocated) {
  tt::write_file(dir.file("notes.bmp"), "not an image");
  files.queue = {eye_file(0, 0, "a.bmp"), QString::fromStdString(dir.file("notes.bmp"))};
  dlg->OnMatchOneOne();
  ASSERT_EQ(files.boxes.size(), 1u);
  EXPECT_EQ(files.last(), QStringLiteral("Cannot read \"%1\" as an eye image.").arg(dir.file("notes.bmp").c_str()));
}

TEST_F(Matching, APairDistanceEqualToTheThresholdIsTwoEyes) {
  files.queue = {eye_file(0, 0, "a.bmp"), eye_file(0, 1, "b.bmp")};
  dlg->OnMatchOneOne();
  ASSERT_TRUE(files.last().startsWith("IRIS_AUTHEN_OK"));
  const double d = pair_distance();
  g_params[T_DECISION] = d;  // the next pair library takes it
  files.queue = {eye_file(0, 0, "a.bmp"), eye_file(0, 1, "b.bmp")};
  dlg->OnMatchOneOne();
  EXPECT_TRUE(files.last().startsWith("IRIS_AUTHEN_FAIL")) << files.last().toStdString();
  EXPECT_EQ(pair_distance(), d);
}

TEST_F(Matching, OneToManyFindsAnImageOfTheProbesEye) {
  built_library();
  const QString probe = eye_file(1, 5, "probe.bmp");
  files.queue = {probe};
  dlg->OnMatchOneMany();
  EXPECT_EQ(files.titles, std::vector<QString>{QString()});  // the default title
  ASSERT_EQ(files.boxes.size(), 1u);
  const QString text = files.last();
  ASSERT_NE(g_source, nullptr);
  EXPECT_EQ(g_source->class_id, 1);
  const QString closest = tt::qs(g_source->path);
  EXPECT_TRUE(closest.contains("/eye01/"));
  EXPECT_TRUE(text.startsWith("IRIS_IDENTIFY_OK\n\nThe closest iris is \"" + closest +
                              "\".\nThe hamming distance of \"probe\" and \"" + GetPathTitle(closest) + "\" is "))
      << text.toStdString();
  EXPECT_TRUE(text.contains(",which is less than the threshold "));
  ASSERT_NE(g_target, nullptr);
  EXPECT_EQ(tt::qs(g_target->path), probe);
  double distance = 0;
  identify(probe, &distance);
  EXPECT_EQ(g_target->score, float(distance));
}

TEST_F(Matching, AnIdentificationDistanceEqualToTheThresholdIsRejected) {
  built_library();
  const QString probe = eye_file(2, 5, "probe.bmp");
  double distance = 0;
  ASSERT_GE(identify(probe, &distance), 0);
  g_stats.decision_threshold = distance;
  files.queue = {probe};
  dlg->OnMatchOneMany();
  EXPECT_TRUE(files.last().startsWith("IRIS_IDENTIFY_FAIL")) << files.last().toStdString();
  EXPECT_TRUE(files.last().contains(",which is larger than the threshold "));
}

TEST_F(Matching, AProbeWithoutAnEyeIsNotIdentified) {
  built_library();
  const QString blank = blank_file("blank.bmp");
  files.queue = {blank};
  dlg->OnMatchOneMany();
  EXPECT_EQ(files.last(), "Failed to locate the iris of \"" + blank + "\"");
  EXPECT_EQ(g_source, nullptr);
}

// A probe that cannot be read, or whose path does not fit an entry, is told
// as such (not as an iris that was not found), and the TARGET page is
// emptied rather than left with the previous probe.
TEST_F(Matching, AProbeThatCannotBeReadIsToldAndClearsTheTarget) {
  built_library();
  const std::string good = eye_file(1, 5, "good.bmp").toStdString();
  const std::string bytes = tt::read_file(good);
  tt::write_file(dir.file("empty.bmp"), "");
  tt::write_file(dir.file("text.bmp"), "not an image");
  tt::write_file(dir.file("cut.bmp"), bytes.substr(0, bytes.size() / 2));
  const std::string longer = dir.file(std::string(120, 'x') + ".bmp");
  tt::write_file(longer, bytes);
  const QString unreadable = QStringLiteral("Cannot read \"%1\" as an eye image.");
  const QString too_long = QStringLiteral("The path of the chosen file is longer than 99 characters:\n%1");
  struct Case {
    const char* name;
    std::string file;
    QString message;
  } cases[] = {{"empty", dir.file("empty.bmp"), unreadable},
               {"text", dir.file("text.bmp"), unreadable},
               {"truncated", dir.file("cut.bmp"), unreadable},
               {"path too long", longer, too_long}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.queue = {QString::fromStdString(good)};
    dlg->OnMatchOneMany();
    ASSERT_NE(g_target, nullptr);
    ASSERT_FALSE(tt::all_face(dlg->m_pageTarget.m_ctrlEye));
    files.boxes.clear();
    files.queue = {QString::fromStdString(c.file)};
    dlg->OnMatchOneMany();
    ASSERT_EQ(files.boxes.size(), 1u);
    EXPECT_EQ(files.last(), c.message.arg(QString::fromStdString(c.file)));
    EXPECT_EQ(g_source, nullptr);
    EXPECT_EQ(g_target, nullptr);
    EXPECT_TRUE(tt::all_face(dlg->m_pageTarget.m_ctrlEye));
    EXPECT_TRUE(tt::all_face(dlg->m_pageTarget.m_ctrlNormal));
    EXPECT_TRUE(dlg->m_pageTarget.GetInfoText().isEmpty());
  }
}

TEST_F(Matching, ALibraryWithoutUsableEntriesIsRefusedOrFindsNone) {
  // Nothing located: refused before any file dialog.
  eye_library(1, 2);
  dlg->OnMatchOneMany();
  EXPECT_EQ(files.dialogs, 0);
  EXPECT_EQ(files.last(),
            "The lib has no USABLE iris. Please rebuild the lib or creat new lib.\n For more info about USABLE, "
            "please see tarvex user guide.");

  // Located, but every entry with a warning: no closest entry.
  ASSERT_EQ(lib_locate_all(&g_lib), 0);
  for (int i = 0; i < g_lib.nEntry; ++i) g_lib.entries[i].status = YQP_ENTRY_WARNING;
  ASSERT_EQ(lib_code_all(&g_lib), 0);
  const QString probe = eye_file(0, 3, "probe.bmp");
  files.queue = {probe};
  dlg->OnMatchOneMany();
  EXPECT_TRUE(files.last().startsWith("No usable iris of the lib could be compared with \"" + probe + "\""))
      << files.last().toStdString();
  EXPECT_EQ(g_source, nullptr);
}

}  // namespace

namespace {

// The whole road of a user on the main window: a library from a folder tree
// of several eyes, built through the build dialog, saved and opened again,
// then one-to-many and one-to-one. With TARVEX_SCREENSHOT naming a folder,
// pictures of the build dialog while it runs and at its end and of the main
// window after each match are saved there.
TEST_F(Matching, TheWholeRoad) {
  const QString shots = qEnvironmentVariable("TARVEX_SCREENSHOT");
  auto picture = [&](QWidget* w, const char* name) {
    if (!shots.isEmpty()) w->grab().save(shots + u'/' + QLatin1String(name));
  };
  tt::write_eye_tree(dir.file("eyes"), 4, 3);
  files.folder = QString::fromStdString(dir.file("eyes"));
  dlg->OnLibFromFolder();
  ASSERT_EQ(g_lib.nEntry, 12);
  EXPECT_EQ(g_lib.dirty, 1);

  bool seen_running = false;
  QTimer::singleShot(0, [&] {
    auto* build = dynamic_cast<CDlgBuild*>(QApplication::activeModalWidget());
    ASSERT_NE(build, nullptr);
    ASSERT_TRUE(tt::wait_until([&] { return build->m_progress.GetPos() >= 3 || !build->m_feedback.running; }));
    seen_running = build->m_feedback.running == 1;
    tt::spin(60);  // the list follows its newest line
    picture(build, "build_running.png");
    ASSERT_TRUE(tt::wait_until([&] { return build->m_feedback.running == 0 && build->m_btnOK.isEnabled(); }));
    tt::spin(20);
    picture(build, "build_end.png");
    build->m_btnOK.click();
  });
  dlg->OnLibBuild();
  EXPECT_TRUE(seen_running);
  ASSERT_EQ(g_lib.located, 12);

  const QString file = QString::fromStdString(dir.file("road.ilb"));
  files.queue = {file};
  dlg->OnLibSave();
  ASSERT_EQ(g_lib.dirty, 0);
  ASSERT_TRUE(tt::file_exists(file.toStdString()));
  files.queue = {file};
  dlg->OnLibOpen();
  EXPECT_EQ(tt::qs(g_lib.path), file);
  EXPECT_EQ(g_lib.located, 12);

  files.queue = {eye_file(2, 6, "probe.bmp")};
  dlg->OnMatchOneMany();
  ASSERT_NE(g_source, nullptr);
  EXPECT_EQ(g_source->class_id, 2);
  EXPECT_TRUE(files.last().startsWith("IRIS_IDENTIFY_OK")) << files.last().toStdString();
  tt::spin(20);
  picture(dlg, "one_many.png");

  files.queue = {eye_file(3, 0, "first.bmp"), eye_file(3, 1, "second.jpg")};
  dlg->OnMatchOneOne();
  EXPECT_TRUE(files.last().startsWith("IRIS_AUTHEN_OK")) << files.last().toStdString();
  tt::spin(20);
  picture(dlg, "one_one.png");
}

}  // namespace
