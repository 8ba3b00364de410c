// The application's file dialogs (open, save and the folder browser) over a
// folder of entries whose reading waits: listing the folder and completing a
// typed name there read no file, so none of them can hold up the dialog.
#include <gtest/gtest.h>

#include <QCompleter>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Prompt.h"
#include "tests/app/qt_fixture.h"
#include "tests/support/fixtures.h"

namespace {

// A folder of entries that hold up whoever opens them to read: two named
// pipes (a reader waits for a writer), "eyedata", whose name tells no type,
// and "eye.bmp", whose name tells a wrong one; and "kmsg", a regular file
// under a write lease (opening it waits until the lease is let go), as the
// files of /proc whose reading waits. A watchdog thread looks for a reader
// at each every few milliseconds, notes it and lets it go (a pipe gets a
// writer that closes at once, so the reader sees its end; the lease is
// let go), so a dialog that reads one fails the test instead of hanging.
class BlockingFolder {
 public:
  static constexpr const char* k_pipes[] = {"eyedata", "eye.bmp"};
  static constexpr const char* k_leased = "kmsg";

  // Makes the entries and starts the watchdog.
  void Start() {
    for (const char* pipe : k_pipes) ASSERT_EQ(mkfifo(dir_.file(pipe).c_str(), 0600), 0) << pipe;
    // A lease break signals the holder; the test's process ignores it.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGIO, &ignore, &old_sigio_), 0);
    sigio_set_ = true;
    lease_fd_ = ::open(dir_.file(k_leased).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lease_fd_, 0);
    ASSERT_EQ(::write(lease_fd_, "BM\0\0", 4), 4);
    ASSERT_EQ(fcntl(lease_fd_, F_SETLEASE, F_WRLCK), 0) << "no lease on " << dir_.path();
    watchdog_ = std::thread([this] { Watch(); });
  }
  ~BlockingFolder() {
    stop_ = true;
    if (watchdog_.joinable()) watchdog_.join();
    if (lease_fd_ >= 0) ::close(lease_fd_);
    if (sigio_set_) sigaction(SIGIO, &old_sigio_, nullptr);
  }

  QString path() const { return QString::fromStdString(dir_.path()); }
  // The entries that something opened to read, in the order seen.
  std::vector<std::string> Opened() {
    std::lock_guard<std::mutex> hold(lock_);
    return opened_;
  }

 private:
  void Note(const char* name) {
    std::lock_guard<std::mutex> hold(lock_);
    if (std::find(opened_.begin(), opened_.end(), name) == opened_.end()) opened_.push_back(name);
  }
  void Watch() {
    bool leased = true;
    while (!stop_) {
      for (const char* pipe : k_pipes) {
        // Opening a pipe's writing end without waiting works only while a
        // reader has it open (or waits to).
        const int fd = ::open(dir_.file(pipe).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        Note(pipe);
        ::close(fd);
      }
      if (leased && fcntl(lease_fd_, F_GETLEASE) != F_WRLCK) {  // an open is breaking it
        Note(k_leased);
        fcntl(lease_fd_, F_SETLEASE, F_UNLCK);
        leased = false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  tt::TempDir dir_{false};
  int lease_fd_ = -1;
  struct sigaction old_sigio_ {};
  bool sigio_set_ = false;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> opened_;
  std::thread watchdog_;
};

struct DialogKind {
  const char* name;
  std::function<std::unique_ptr<QFileDialog>()> make;
  bool lists_files;  // shows files as well as folders
};

void PrintTo(const DialogKind& k, std::ostream* os) { *os << k.name; }

class FileDialogs : public ::testing::TestWithParam<DialogKind> {
 protected:
  tt::QtApp app;
};

// The dialog lists the folder (its model gathers every entry's type and
// icon, also of those its filters hide: the pipes, as system entries), then
// the folder's path and the start of a name are typed into the file name
// field, whose completer lists the regular file (with the file dialogs'
// "All Files" filter), and then the whole name.
TEST_P(FileDialogs, ListAndCompleteWithoutReadingAnyFile) {
  BlockingFolder folder;
  ASSERT_NO_FATAL_FAILURE(folder.Start());
  const std::unique_ptr<QFileDialog> dialog = GetParam().make();
  auto* model = dialog->findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  bool loaded = false;
  QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog.get(),
                   [&](const QString& loaded_path) { loaded = loaded || loaded_path == folder.path(); });
  if (GetParam().lists_files) dialog->selectNameFilter(dialog->nameFilters().last());
  dialog->setDirectory(folder.path());
  dialog->show();
  dialog->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get()));
  ASSERT_TRUE(tt::wait_until([&] { return loaded; }, 20000));
  tt::spin(50);

  auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(name, nullptr);
  name->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), name);
  QTest::keyClicks(name, folder.path() + QStringLiteral("/"));
  tt::spin(50);
  QTest::keyClicks(name, QStringLiteral("k"));
  tt::spin(50);
  ASSERT_NE(name->completer(), nullptr);
  EXPECT_EQ(name->completer()->completionCount(), GetParam().lists_files ? 1 : 0);
  QTest::keyClicks(name, QString::fromLatin1(BlockingFolder::k_leased).mid(1));
  tt::spin(50);

  EXPECT_EQ(folder.Opened(), std::vector<std::string>());
  dialog->reject();
}

const QString k_libFilter = QStringLiteral("Iris Lib Files(*.ilb)|*.ilb|All Files(*.*)|*.*|");
const QString k_imageFilter = QStringLiteral("Iris Image Files(*.bmp;*.jpg)|*.bmp;*.jpg|All Files(*.*)|*.*|");

INSTANTIATE_TEST_SUITE_P(
    Prompt, FileDialogs,
    ::testing::Values(
        DialogKind{"OpenImage", [] { return prompt_make_file_dialog(nullptr, true, k_imageFilter, QString()); }, true},
        DialogKind{"OpenLibrary", [] { return prompt_make_file_dialog(nullptr, true, k_libFilter, QString()); }, true},
        DialogKind{"SaveLibrary", [] { return prompt_make_file_dialog(nullptr, false, k_libFilter, QString()); }, true},
        DialogKind{"Folder",
                   [] { return prompt_make_folder_dialog(nullptr, QStringLiteral("select the path of iris files:")); },
                   false}),
    [](const ::testing::TestParamInfo<DialogKind>& info) { return std::string(info.param.name); });

}  // namespace
