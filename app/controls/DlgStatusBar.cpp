// Status bar panes as sunken labels, sized from their indicators' strings.
#include "controls/DlgStatusBar.h"

#include <QFontMetrics>

#include "framework/DialogBuilder.h"

namespace {

// Border and padding around a pane's text.
const int k_paneExtra = 8;

// Carries one pane through an update handler: Enable flips only the SBPS_DISABLED bit of the
// pane's style, which blanks or restores the shown text, and SetText stores the text through
// SetPaneText; the caller must set m_nIndex before DoUpdate.
class PaneCmdUI : public CCmdUI {
 public:
  explicit PaneCmdUI(CDlgStatusBar* bar) : m_bar(bar) {}
  void Enable(BOOL on) override {
    CCmdUI::Enable(on);
    const UINT style = m_bar->GetPaneStyle(m_nIndex);
    m_bar->SetPaneStyle(m_nIndex, on ? style & ~SBPS_DISABLED : style | SBPS_DISABLED);
  }
  void SetText(const QString& text) override { m_bar->SetPaneText(m_nIndex, text); }

 private:
  CDlgStatusBar* m_bar;
};

}  // namespace

BOOL CDlgStatusBar::Create(CDialog* parent, DWORD style, UINT id) {
  // Without a parent nothing is set and the bar stays unplaced.
  if (!parent) return FALSE;
  setParent(parent);
  dlg_set_control(this, int(id), style);
  setSizeGripEnabled(false);
  setVisible(style & WS_VISIBLE);
  return TRUE;
}

BOOL CDlgStatusBar::SetIndicators(const UINT* ids, int count) {
  // Each pane's label was made with new here, so the old ones are deleted before a new set
  // replaces them.
  for (Pane& p : m_panes) delete p.label;
  m_panes.clear();
  const QFontMetrics fm(font());
  for (int i = 0; i < count; ++i) {
    Pane p{ids[i], SBPS_NORMAL, 0, QString(), new QLabel};
    // A separator or a missing string leaves width 0, so the pane is k_paneExtra (8) pixels wide.
    if (ids[i] != ID_SEPARATOR && res_string(ids[i], &p.text)) p.width = fm.horizontalAdvance(p.text);
    p.label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    p.label->setTextFormat(Qt::PlainText);
    p.label->setText(p.text);
    m_panes.push_back(p);
  }
  Relayout();
  return TRUE;
}

void CDlgStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
  if (index < 0 || index >= GetCount()) return;
  m_panes[size_t(index)].id = id;
  m_panes[size_t(index)].style = style;
  m_panes[size_t(index)].width = width;
  Relayout();
}

void CDlgStatusBar::SetPaneStyle(int index, UINT style) {
  // No range check: the index must name an existing pane.
  Pane& p = m_panes[size_t(index)];
  if (p.style == style) return;
  // Only a change of SBPS_STRETCH alters the layout; other style bits just change the text shown.
  const bool relayout = (p.style ^ style) & SBPS_STRETCH;
  p.style = style;
  // A disabled pane draws no text.
  const QString shown = (style & SBPS_DISABLED) ? QString() : p.text;
  if (p.label->text() != shown) p.label->setText(shown);
  if (relayout) Relayout();
}

BOOL CDlgStatusBar::SetPaneText(int index, const QString& text, BOOL update) {
  if (index < 0 || index >= GetCount()) return FALSE;
  Pane& p = m_panes[size_t(index)];
  if (p.text == text) return TRUE;
  p.text = text;
  // A disabled pane keeps the new text, and SetPaneStyle shows it once the pane is enabled.
  if (!(p.style & SBPS_DISABLED)) p.label->setText(text);
  if (update) p.label->repaint();
  return TRUE;
}

int CDlgStatusBar::CommandToIndex(UINT id) const {
  for (int i = 0; i < GetCount(); ++i)
    if (m_panes[size_t(i)].id == id) return i;
  return -1;
}

void CDlgStatusBar::Relayout() {
  // Every label is taken out and put back in pane order, so the bar's order always follows
  // m_panes; the show is needed because removal hides a label.
  for (Pane& p : m_panes) removeWidget(p.label);
  for (int i = 0; i < GetCount(); ++i) {
    Pane& p = m_panes[size_t(i)];
    const bool stretch = p.style & SBPS_STRETCH;
    if (stretch) {
      p.label->setMinimumWidth(0);
      p.label->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
      // A text 40 pixels wide gives a fixed pane of 48.
      p.label->setFixedWidth(p.width + k_paneExtra);
    }
    // Stretching panes get factor 1 and share whatever width the fixed panes leave.
    insertWidget(i, p.label, stretch ? 1 : 0);
    p.label->show();
  }
}

void CDlgStatusBar::OnIdleUpdateCmdUI(CDialog* target) {
  if (!isVisible() || !target) return;
  for (int i = 0; i < GetCount(); ++i) {
    PaneCmdUI ui(this);
    ui.m_nID = m_panes[size_t(i)].id;
    ui.m_nIndex = i;
    // FALSE: a pane without a handler keeps its text and style.
    ui.DoUpdate(target, FALSE);
  }
}
