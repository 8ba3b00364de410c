// Toolbar buttons from a toolbar resource, with tooltips from the commands'
// strings and idle-time states from the owner's update handlers.
#include "controls/DlgToolBar.h"

#include <QEvent>

#include "framework/DialogBuilder.h"

namespace {

// Sets one button's state; Qt only repaints what changed.
class ToolCmdUI : public CCmdUI {
 public:
  explicit ToolCmdUI(QAction* action) : m_action(action) {}
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    if (m_action->isEnabled() != bool(on)) m_action->setEnabled(on);
  }
  // The first SetCheck makes the button checkable; any nonzero check shows it as checked.
  void SetCheck(int check) override {
    if (!m_action->isCheckable()) m_action->setCheckable(true);
    if (m_action->isChecked() != (check != 0)) m_action->setChecked(check != 0);
  }

 private:
  QAction* m_action;
};

}  // namespace

BOOL CDlgToolBar::Create(CDialog* parent, DWORD style, UINT id) {
  if (!parent) return FALSE;
  setParent(parent);
  // The buttons' handlers capture this owner when LoadToolBar runs, so Create must come first;
  // otherwise they send nothing.
  m_pOwner = parent;
  m_dwStyle = style;
  dlg_set_control(this, int(id), style);
  setMovable(false);
  setFloatable(false);
  setVisible(style & WS_VISIBLE);
  return TRUE;
}

BOOL CDlgToolBar::LoadToolBar(UINT id) {
  const ToolbarTemplate* t = res_toolbar(int(id));
  if (!t) return FALSE;
  const QPixmap strip = res_image(t->image);
  int images = 0;
  // The strip needs one image per non-separator item, side by side: 5 buttons at 16 pixels need a
  // strip at least 80 wide.
  for (UINT item : t->items) images += item != ID_SEPARATOR;
  // On failure the current buttons stay as they were.
  if (strip.isNull() || strip.width() < images * t->cx || strip.height() < t->cy) return FALSE;

  clear();
  m_items.clear();
  m_actions.clear();
  setIconSize(QSize(t->cx, t->cy));
  int image = 0;
  for (UINT item : t->items) {
    QAction* a = nullptr;
    if (item == ID_SEPARATOR) {
      a = addSeparator();
    } else {
      // image advances only for buttons, so the nth button takes the slice starting at n * cx.
      a = addAction(QIcon(strip.copy(image++ * t->cx, 0, t->cx, t->cy)), QString());
      CDialog* owner = m_pOwner;
      QObject::connect(a, &QAction::triggered, this, [owner, item] {
        // The command id goes in the low word, with 0 in the high word and in lParam.
        if (owner) owner->OnCommand(MAKEWPARAM(item, 0), 0);
      });
      // The filter on the button itself is what sees Enter and Leave for the fly-by.
      if (QWidget* button = widgetForAction(a)) button->installEventFilter(this);
    }
    // Separators are recorded too, keeping m_items and m_actions index for index.
    m_items.push_back(item);
    m_actions.push_back(a);
  }
  ApplyTooltips();
  return TRUE;
}

void CDlgToolBar::SetBarStyle(DWORD style) {
  m_dwStyle = style;
  // Tips are rebuilt so turning CBRS_TOOLTIPS off clears them and on restores them; CBRS_FLYBY is
  // read at each event instead.
  ApplyTooltips();
}

// A command's string is "prompt\ntip"; a command without one has no tip.
void CDlgToolBar::ApplyTooltips() {
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i] == ID_SEPARATOR) continue;
    QString text, tip;
    if ((m_dwStyle & CBRS_TOOLTIPS) && res_string(m_items[i], &text)) {
      // "Open a library\nOpen" gives the tip "Open"; a string without a line break gives none.
      const int nl = int(text.indexOf(u'\n'));
      if (nl >= 0) tip = text.mid(nl + 1);
    }
    m_actions[i]->setToolTip(tip);
  }
}

bool CDlgToolBar::eventFilter(QObject* watched, QEvent* e) {
  const bool enter = e->type() == QEvent::Enter, leave = e->type() == QEvent::Leave;
  if ((enter || leave) && (m_dwStyle & CBRS_FLYBY) && m_flyby) {
    for (size_t i = 0; i < m_items.size(); ++i) {
      if (m_items[i] == ID_SEPARATOR || widgetForAction(m_actions[i]) != watched) continue;
      m_flyby(enter ? m_items[i] : 0);
      break;
    }
  }
  // The event always continues to the base filter; fly-by never swallows it.
  return QToolBar::eventFilter(watched, e);
}

QAction* CDlgToolBar::ActionOf(UINT id) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i] == id && id != ID_SEPARATOR) return m_actions[i];
  return nullptr;
}

void CDlgToolBar::OnIdleUpdateCmdUI(CDialog* target, BOOL disable_if_no_handler) {
  if (!isVisible() || !target) return;
  for (size_t i = 0; i < m_items.size(); ++i) {
    if (m_items[i] == ID_SEPARATOR) continue;
    ToolCmdUI ui(m_actions[i]);
    ui.m_nID = m_items[i];
    ui.m_nIndex = int(i);
    ui.DoUpdate(target, disable_if_no_handler);
  }
}
