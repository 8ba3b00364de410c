// The main window: a modeless dialog with three tab controls (library trees
// on the left, SOURCE and TARGET iris views on the right), a toolbar at the
// top and a status bar at the bottom, which it grows to make room for. Its
// toolbar commands and their idle-time states live here, and so do the path
// helpers the pages share.
#pragma once

#include <QIcon>

#include "TabIris.h"
#include "TabTree.h"
#include "controls/DlgStatusBar.h"
#include "controls/DlgToolBar.h"
#include "controls/TabCtrlSSL.h"
#include "framework/Dialog.h"
#include "tarvex/tarvex.h"

// RefreshViews: rebuild the three library trees before the views.
#define REFRESH_TREES 0x100
// SaveLibrary: ask before saving a changed library.
#define SAVE_PROMPT 0x100
// A library flag the application keeps beside LIB_UNTITLED: the last save
// failed, so the next one asks for a file (the library's own may be out of
// reach). Never saved; a successful save clears it.
#define LIB_SAVE_FAILED 0x200

class CTarvexDlg : public CDialog {
 public:
  explicit CTarvexDlg(QWidget* parent = nullptr);
  ~CTarvexDlg() override;

  // Creates the window from IDD_MAIN_DIALOG, top-level, visible and modeless.
  virtual BOOL CreateMain();
  // Shows the text of string `id` up to its first line break in the message
  // pane (when id is not 0 and the string exists); returns the previous id.
  UINT SetStatusMessage(UINT id);
  // Sets the text of the status pane of an indicator id (0: message pane).
  void SetIndicatorText(UINT id, const QString& text);
  // The pointer came over the toolbar button of command `id`, or left it (0):
  // over a button whose command has a string, the message pane shows the
  // string's prompt (the text before its line break); after, the pane shows
  // again what it showed before, unless it was written to meanwhile.
  void OnToolFlyBy(UINT id);
  // Redraws both iris views, after the trees with REFRESH_TREES.
  virtual void RefreshViews(int flags);
  // Saves a changed library, with SAVE_PROMPT asking first. 0 saved (or
  // "No"), -1 nothing to save, -2 no file chosen, -3 not written (after a
  // message naming the path and the reason), -4 "Cancel".
  virtual int SaveLibrary(iris_lib* lib, int flags);
  // Loads a library file and adopts it into `lib` (log, statistics, trees);
  // a failed load shows the load-failure message and changes nothing.
  void OpenLibrary(iris_lib* lib, QString path);

  // Library commands.
  void OnLibOpen();
  void OnLibNew();
  void OnLibFromFolder();
  void OnLibSave();
  void OnLogOpen();

  void OnAppAbout();
  // The performance dialog on the current library.
  void OnLibPerformance();
  // Build and matching commands.
  void OnLibBuild();
  void OnMatchOneOne();
  void OnMatchOneMany();
  void OnIdleUpdateCmdUI() override;

  // Idle-time states of the toolbar's commands and the clock pane.
  void OnUpdateMatchOneOne(CCmdUI* pCmdUI);
  void OnUpdateMatchOneMany(CCmdUI* pCmdUI);
  void OnUpdateLibNew(CCmdUI* pCmdUI);
  void OnUpdateLibSave(CCmdUI* pCmdUI);
  void OnUpdateLogOpen(CCmdUI* pCmdUI);
  void OnUpdateLibBuild(CCmdUI* pCmdUI);
  void OnUpdateLibPerformance(CCmdUI* pCmdUI);
  void OnUpdateIndicatorClock(CCmdUI* pCmdUI);

  QIcon m_hIcon;
  UINT m_nStatusId = 0;
  CDlgStatusBar m_statusBar;
  CDlgToolBar m_toolBar;
  CTabCtrlSSL m_tabLibrary;
  CTabCtrlSSL m_tabSource;
  CTabCtrlSSL m_tabTarget;
  CTabIris m_pageSource;
  CTabIris m_pageTarget;
  TAB_TREE m_pageLibrary;
  TAB_TREE m_pageWarning;
  TAB_TREE m_pageFailed;

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  void PostNcDestroy() override;
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  // The pages, the status bar and the toolbar; -1 when the toolbar cannot be
  // made or loaded.
  int CreateChildren();
  // Moves the children below the toolbar and grows the window by both bars.
  void LayoutBars();
  // Grows the tab controls until each shows its pages' templates whole, and
  // the window with them.
  void FitTabsToPages();

 private:
  void RebuildTrees();
  // Offers to save a changed library before the window closes; true when
  // nothing would be lost (saved, unchanged or "No").
  bool CanClose();
  // Empties the message pane.
  void ClearStatus();
  // Tells that `path` does not fit an entry's path field.
  void ShowImagePathTooLong(const QString& path);
  // A path for the library's path field: false (after a message naming it)
  // when it does not fit the field with its terminator.
  bool PathFits(const QString& path);
  // Clears SOURCE, releases TARGET and refreshes trees and views.
  void ResetViews();
  // A new library's name and states: untitled, changed when it has entries.
  void MarkUntitled(int number = 1);
  // What a folder scan left out, for the message pane; empty when nothing.
  static QString ScanLeftOut(const scan_report& report);
  // The number of the next untitled library: one whose log is not there yet.
  static int FreeUntitledNumber();

  bool m_bFlyByPrompt = false;  // the message pane shows a toolbar button's prompt
  QString m_strBeforeFlyBy;     // and showed this before it
};

// A path's file name without folder and extension.
QString GetPathTitle(QString path);
// A path's folder with its closing '/' (empty when it has none).
QString GetPathDir(QString path);
// The current library is a pair library, made by a one-to-one comparison.
bool IsPairLibrary(const iris_lib& lib);
// The message of a save to `path` that failed with lib_save's `code`: the
// path, the code's reason in words, the code, and that the library is kept.
QString save_failed_text(const QString& path, int code);
// The one-to-one command's report: the verdict on `distance` at `threshold`
// with the threshold note, or, for a comparison that failed (`failure` not 0,
// or a distance that is not a number), the failure and its code.
QString one_one_text(int failure, const QString& title1, const QString& title2, double distance, double threshold);
