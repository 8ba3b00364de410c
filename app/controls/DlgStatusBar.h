// A status bar that lives in a dialog rather than a frame window: a row of
// panes named by indicator ids, each as wide as its indicator's string (or
// stretching), whose texts the dialog's update handlers set during idle time.
#pragma once

#include <QLabel>
#include <QStatusBar>

#include <vector>

#include "framework/Dialog.h"

class CDlgStatusBar : public QStatusBar {
 public:
  CDlgStatusBar() = default;

  BOOL Create(CDialog* parent, DWORD style, UINT id);
  // One pane per id; a pane's text and width come from the id's string
  // (ID_SEPARATOR: empty, no width).
  BOOL SetIndicators(const UINT* ids, int count);
  void SetPaneInfo(int index, UINT id, UINT style, int width);
  UINT GetPaneStyle(int index) const { return m_panes[size_t(index)].style; }
  void SetPaneStyle(int index, UINT style);
  BOOL SetPaneText(int index, const QString& text, BOOL update = TRUE);
  QString GetPaneText(int index) const { return m_panes[size_t(index)].text; }
  // The pane of an indicator id; -1 when there is none.
  int CommandToIndex(UINT id) const;
  int GetCount() const { return int(m_panes.size()); }
  UINT GetItemID(int index) const { return m_panes[size_t(index)].id; }
  QLabel* GetPaneLabel(int index) const { return m_panes[size_t(index)].label; }

  // WM_IDLEUPDATECMDUI: every pane through `target`'s update handlers; a pane
  // without a handler keeps its state.
  void OnIdleUpdateCmdUI(CDialog* target);

 private:
  struct Pane {
    UINT id;
    UINT style;
    int width;  // text width in pixels, without the pane's border
    QString text;
    QLabel* label;
  };
  void Relayout();

  std::vector<Pane> m_panes;
};
