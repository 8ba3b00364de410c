// Command-state updates: during idle time each toolbar button and status pane
// is offered to its window's update handler through one of these records.
#pragma once

#include <QString>

#include "WinDefs.h"

class CDialog;

class CCmdUI {
 public:
  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);
  virtual void SetText(const QString& text);
  // Runs the target's update handler for m_nID; when there is none and
  // `disable_if_no_handler`, the item is enabled exactly when the target
  // handles the command.
  void DoUpdate(CDialog* target, BOOL disable_if_no_handler);

  UINT m_nID = 0;
  int m_nIndex = 0;
  bool m_bEnableChanged = false;
};
