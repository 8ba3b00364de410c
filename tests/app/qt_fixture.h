// What the application tests share: one QApplication for the process (the
// offscreen platform unless one is set), an event loop run for a while, user
// input sent to widgets, and an answerer for the application's prompts.
#pragma once

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "app/TarvexApp.h"
#include "app/res/resource.h"
#include "framework/Prompt.h"
#include "framework/Resources.h"
#include "tarvex/tarvex.h"

namespace tt {

inline QApplication& qt_app() {
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tarvex_app_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
  }();
  return *app;
}

// A member that makes the QApplication before the widgets declared after it.
struct QtApp {
  QtApp() { qt_app(); }
};

// Runs the event loop for `ms` milliseconds (it blocks in between, so idle
// time comes).
inline void spin(int ms = 20) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or `ms` pass; whether it held.
inline bool wait_until(const std::function<bool()>& done, int ms = 60000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return false;
    spin(2);
  }
  return true;
}

// Runs the event loop, then deletes what asked to be deleted later: keys
// sent straight to a widget run outside the loop, whose deferred deletions
// the loop alone would leave for its caller's level.
inline void settle(int ms = 20) {
  spin(ms);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The application's title for the test's life, as start-up sets it: the
// caption of the application's message boxes (g_appTitle) and of the
// framework's own (the prompt seam's copy), both from the string table.
// Both are put back as they were at the end.
class AppTitle {
 public:
  AppTitle() : m_app(g_appTitle), m_prompt(prompt_app_title()) {
    qt_app();
    QString title;
    res_string(IDS_APP_TITLE, &title);
    g_appTitle = title;
    prompt_set_app_title(title);
  }
  ~AppTitle() {
    g_appTitle = m_app;
    prompt_set_app_title(m_prompt);
  }
  AppTitle(const AppTitle&) = delete;
  AppTitle& operator=(const AppTitle&) = delete;

 private:
  QString m_app, m_prompt;
};

// Clears SOURCE, releases TARGET and empties the library and its descriptor,
// as the application leaves them when it ends.
inline void release_app_globals() {
  g_source = nullptr;
  if (g_target) mem_free(g_target);
  g_target = nullptr;
  lib_free(&g_lib);
  hfv_free(&g_hfv);
}

inline void click(QWidget* w, QPoint at, bool twice = false) {
  const QPointF p(at), g(w->mapToGlobal(at));
  QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::sendEvent(w, &release);
  if (!twice) return;
  QMouseEvent dbl(QEvent::MouseButtonDblClick, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &dbl);
  QCoreApplication::sendEvent(w, &release);
}

inline void click_tab(QTabBar* bar, int index) { click(bar, bar->tabRect(index).center()); }

inline void key(QWidget* w, int k) {
  QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
  QCoreApplication::sendEvent(w, &release);
}

// The push buttons of `window` (those of its pages too) that show the default
// frame.
inline std::vector<QPushButton*> framed_buttons(const QWidget* window) {
  std::vector<QPushButton*> out;
  for (QPushButton* b : window->findChildren<QPushButton*>())
    if (b->isDefault() && b->isVisible()) out.push_back(b);
  return out;
}

// Records the push buttons of `window` (those of its pages too) that are
// pressed while it watches, in order.
class PressWatch {
 public:
  explicit PressWatch(const QWidget* window) {
    for (QPushButton* b : window->findChildren<QPushButton*>())
      m_connections.push_back(QObject::connect(b, &QPushButton::clicked, [this, b] { pressed.push_back(b); }));
  }
  ~PressWatch() {
    for (const QMetaObject::Connection& c : m_connections) QObject::disconnect(c);
  }
  PressWatch(const PressWatch&) = delete;
  PressWatch& operator=(const PressWatch&) = delete;
  std::vector<QPushButton*> pressed;

 private:
  std::vector<QMetaObject::Connection> m_connections;
};

// Another window comes to the front and `window` comes back after it, as
// when the user clicks elsewhere and back; `meanwhile` runs while the other
// window is in front. The other window is one of `window`'s own, so that a
// modal `window` does not block it. Whether both took their turn.
inline bool front_after_another(QWidget* window, const std::function<void()>& meanwhile = {}) {
  QWidget other(window, Qt::Window);
  other.resize(160, 90);
  other.show();
  other.activateWindow();
  // A window counts as active while one of its own is (qWaitForWindowActive
  // would not wait): the turns are the application's active window.
  if (!QTest::qWaitFor([&] { return QApplication::activeWindow() == &other; })) return false;
  if (meanwhile) meanwhile();
  window->activateWindow();
  return QTest::qWaitFor([&] { return QApplication::activeWindow() == window; });
}

// Answers the application's prompts and records them.
class Answerer : public PromptAnswerer {
 public:
  Answerer() { prompt_set_answerer(this); }
  ~Answerer() override { prompt_set_answerer(nullptr); }

  int MessageBox(const QString& text, const QString& caption, UINT type) override {
    boxes.push_back({text, caption, type});
    cursors.push_back(cursor_now());
    if (!box_answers.empty()) {
      const int answer = box_answers.front();
      box_answers.erase(box_answers.begin());
      return answer;
    }
    return box_answer;
  }
  bool FileDialog(bool, const QString& filter, QString* path, const QString& title) override {
    titles.push_back(title);
    filters.push_back(filter);
    cursors.push_back(cursor_now());
    if (file.isEmpty()) return false;
    *path = file;
    return true;
  }
  bool BrowseFolder(const QString&, QString* path) override {
    if (folder.isEmpty()) return false;
    *path = folder;
    return true;
  }
  bool ShellOpen(const QString& target) override {
    opened.push_back(target);
    return opener;
  }

  // The cursor shape over the application now: the override's, or the arrow
  // when there is none.
  static Qt::CursorShape cursor_now() {
    const QCursor* c = QApplication::overrideCursor();
    return c ? c->shape() : Qt::ArrowCursor;
  }

  struct Box {
    QString text, caption;
    UINT type;
  };
  std::vector<Box> boxes;
  std::vector<QString> opened;
  std::vector<QString> titles;           // of the file dialogs, in order
  std::vector<QString> filters;          // of the file dialogs, in order
  std::vector<Qt::CursorShape> cursors;  // over each message box and file dialog, in order
  bool opener = true;                    // the desktop has a program for what ShellOpen gets
  int box_answer = IDOK;
  std::vector<int> box_answers;  // answered first, in order; then box_answer
  QString file, folder;
};

}  // namespace tt
