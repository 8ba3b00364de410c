// A toolbar that lives in a dialog rather than a frame window: its buttons
// come from a toolbar resource, their commands go to the dialog, and during
// idle time the dialog's update handlers set their enabled and check states.
// With CBRS_FLYBY it tells its owner which button the pointer is over, for
// the command's prompt.
#pragma once

#include <QAction>
#include <QToolBar>

#include <functional>
#include <vector>

#include "framework/Dialog.h"

class CDlgToolBar : public QToolBar {
 public:
  CDlgToolBar() = default;

  // Makes the bar a child of `parent`, whose OnCommand receives the buttons'
  // commands.
  BOOL Create(CDialog* parent, DWORD style, UINT id);
  // The buttons and images of toolbar resource `id`; FALSE when it is missing
  // or its image strip is too short.
  BOOL LoadToolBar(UINT id);
  void SetBarStyle(DWORD style);
  DWORD GetBarStyle() const { return m_dwStyle; }

  int GetCount() const { return int(m_items.size()); }
  UINT GetItemID(int index) const { return m_items[size_t(index)]; }
  QAction* GetAction(int index) const { return m_actions[size_t(index)]; }
  QAction* ActionOf(UINT id) const;  // nullptr when no button has that command

  // WM_IDLEUPDATECMDUI: every button through `target`'s update handlers.
  void OnIdleUpdateCmdUI(CDialog* target, BOOL disable_if_no_handler);

  // While the bar style has CBRS_FLYBY: called with a button's command id
  // when the pointer comes over it, and with 0 when the pointer leaves it.
  void SetFlyBy(std::function<void(UINT id)> flyby) { m_flyby = std::move(flyby); }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void ApplyTooltips();

  CDialog* m_pOwner = nullptr;
  DWORD m_dwStyle = 0;
  std::vector<UINT> m_items;        // command ids, ID_SEPARATOR for separators
  std::vector<QAction*> m_actions;  // one per item
  std::function<void(UINT)> m_flyby;
};
