// A tab control that owns one page window per tab: it makes the page its
// child, sizes it to the area beside the tab strip with a 4-pixel margin,
// shows it while its tab is selected, hides it otherwise, and remembers which
// window inside each page had the keyboard focus.
#pragma once

#include <QPointer>
#include <QTabBar>
#include <QWidget>

#include <vector>

#include "framework/Dialog.h"
#include "framework/WinDefs.h"

class CTabPageSSL;

class CTabCtrlSSL : public QWidget, public CChildDestroy {
 public:
  explicit CTabCtrlSSL(QWidget* parent = nullptr);
  ~CTabCtrlSSL() override;

  // Adds a tab with `title` at the end and attaches `page` to it; with
  // bDelete 1 the tab control deletes the page when it is destroyed. Returns
  // the new tab's index, or -1 (nothing changed) for a null page.
  int AppendPage(const QString& title, int pageId, QWidget* page, int bDelete);
  // The same for a page that belongs to its owner (bDelete 0).
  int AppendPage(const QString& title, int pageId, CTabPageSSL* page);
  // Makes tab `index` and its page current, without the page hooks. FALSE
  // for an index beyond the tabs.
  BOOL SelectPage(int index);
  // Places the page of tab `index` in a client area of cx x cy pixels.
  void LayoutPage(int index, int cx, int cy);
  // The tab control's destruction: every page, last to first, is announced
  // to OnPageClosing and its window destroyed (deleted when bDelete is 1).
  void OnDestroy() override;

  int GetItemCount() const { return m_bar->count(); }
  int GetCurSel() const { return m_bar->currentIndex(); }
  int GetRowCount() const { return 1; }  // single-row tabs
  QRect GetItemRect(int index) const { return m_bar->tabRect(index); }
  QWidget* GetPage(int index) const;
  QWidget* GetFocusWindow(int index) const;  // the page's remembered focus window
  QTabBar* TabBar() const { return m_bar; }
  DWORD GetStyle() const { return m_dwStyle; }
  void SetStyle(DWORD style);
  // The size the control needs to show a page of `page` pixels whole: the
  // page, the tab strip and the margins around the page.
  QSize SizeForPage(QSize page) const;

  // Commands from the pages go on to the parent window.
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);

 protected:
  // Hooks, each with the tab index and the page id given to AppendPage.
  // TRUE from OnPageAdded makes the page's first control its focus window;
  // FALSE keeps the window that has the focus now.
  virtual BOOL OnPageAdded(int, int) { return TRUE; }
  virtual void OnPageShown(int, int) {}    // after the user's tab change showed the page
  virtual void OnPageHiding(int, int) {}   // before the user's tab change hides the page
  virtual void OnPageClosing(int, int) {}  // while the tab control is destroyed

  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  struct TabDelete {
    QPointer<QWidget> pWnd;
    int bDelete;
  };

  void OnCurrentChanged(int index);  // the tab bar's change: the user's, unless m_bSelecting
  void OnSelChanging(int current);
  void OnSelChange(int current);
  void ShowPage(int index);
  void PlaceBar();
  int Strip() const;

  QTabBar* m_bar;
  std::vector<TabDelete> m_pages;
  std::vector<QPointer<QWidget>> m_focus;
  std::vector<int> m_pageIds;
  DWORD m_dwStyle = 0;        // TCS_ styles
  int m_nCurrent = -1;        // the tab whose page is shown
  bool m_bSelecting = false;  // the program, not the user, changes the tab
};
