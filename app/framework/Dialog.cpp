// Dialogs from templates: building, modeless and modal runs, the keys that
// end a dialog, the command map and the window's lifetime.
#include "app/framework/Dialog.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionFrame>

#include "app/framework/DialogBuilder.h"

namespace {

// The client edge a WS_EX_CLIENTEDGE window draws inside its rectangle.
const int k_clientEdge = 2;

}  // namespace

Qt::WindowFlags dlg_window_flags(DWORD style, bool owned) {
  Qt::WindowFlags f = (owned ? Qt::Dialog : Qt::Window) | Qt::CustomizeWindowHint;
  if ((style & WS_CAPTION) == WS_CAPTION) f |= Qt::WindowTitleHint;
  if (style & WS_SYSMENU) f |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MINIMIZEBOX) f |= Qt::WindowMinimizeButtonHint;
  // A window of fixed size cannot be maximised here (a window manager that
  // maximises lets the window be resized as well), so it offers no box.
  if ((style & WS_MAXIMIZEBOX) && (style & WS_THICKFRAME)) f |= Qt::WindowMaximizeButtonHint;
  return f;
}

namespace {

// The dialog a control belongs to: its nearest dialog ancestor.
const QWidget* owner_dialog(const QWidget* w) {
  for (w = w->parentWidget(); w; w = w->parentWidget())
    if (qobject_cast<const QDialog*>(w)) return w;
  return nullptr;
}

}  // namespace

void DDX_Control(CDataExchange* pDX, int id, QWidget& control) {
  if (pDX->m_bind) (*pDX->m_bind)[id] = &control;
}

CDialog::CDialog(UINT nIDTemplate, QWidget* parent) : QDialog(parent), m_nIDTemplate(nIDTemplate) {}

CDialog::~CDialog() = default;

BOOL CDialog::Build(UINT nIDTemplate, QWidget* parent) {
  if (m_bBuilt) return FALSE;
  m_nIDTemplate = nIDTemplate;
  m_template = res_dialog(int(nIDTemplate));
  if (!m_template) return FALSE;
  const DWORD style = m_template->style;
  if (style & WS_CHILD) setParent(parent, Qt::Widget);
  else setParent(parent, dlg_window_flags(style, parent != nullptr));
  if ((style & WS_CAPTION) == WS_CAPTION) setWindowTitle(m_template->caption);

  std::map<int, QWidget*> bound;
  CDataExchange bind;
  bind.m_bind = &bound;
  DoDataExchange(&bind);

  const bool edge = m_template->exstyle & WS_EX_CLIENTEDGE;
  const QPoint origin = edge ? QPoint(k_clientEdge, k_clientEdge) : QPoint();
  if (!dlg_build(this, *m_template, bound, origin,
                 [this](int id, int code) { OnCommand(MAKEWPARAM(id, code), 0); }))
    return FALSE;
  m_bBuilt = true;

  const QSize size = TemplateWindowSize();
  if (!(style & WS_CHILD) && !(style & WS_THICKFRAME)) setFixedSize(size);
  else resize(size);

  m_hWnd = std::make_unique<CWindowHandle>(
      [this](UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
  m_bCreated = true;
  return TRUE;
}

BOOL CDialog::Create(UINT nIDTemplate, QWidget* parent) {
  if (!Build(nIDTemplate, parent)) return FALSE;
  OnInitDialog();
  if (m_template->style & WS_VISIBLE) show();
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  if (!Build(m_nIDTemplate, parentWidget())) return -1;
  OnInitDialog();
  const int result = exec();
  m_hWnd.reset();
  m_bCreated = false;
  return result;
}

void CDialog::EndDialog(int result) { done(result); }

BOOL CDialog::DestroyWindow() {
  if (!m_bCreated) return FALSE;
  m_bCreated = false;
  hide();
  const QObjectList kids = children();
  for (QObject* child : kids)
    if (auto* hook = dynamic_cast<CChildDestroy*>(child)) hook->OnDestroy();
  m_hWnd.reset();
  PostNcDestroy();
  return TRUE;
}

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
  CDataExchange dx;
  dx.m_bSaveAndValidate = bSaveAndValidate;
  DoDataExchange(&dx);
  return !dx.m_bFail;
}

QWidget* CDialog::GetDlgItem(int id) const { return dlg_item(this, id); }

QSize CDialog::TemplateSize() const {
  if (!m_template) return QSize();
  return dlg_map_rect(QRect(0, 0, m_template->cx, m_template->cy), dlg_base_units(font())).size();
}

QSize CDialog::TemplateWindowSize() const {
  const bool edge = m_template && (m_template->exstyle & WS_EX_CLIENTEDGE);
  return TemplateSize() + (edge ? QSize(2 * k_clientEdge, 2 * k_clientEdge) : QSize(0, 0));
}

void CDialog::FollowSize(int id) {
  QWidget* w = GetDlgItem(id);
  if (!w || !m_template) return;
  for (const CtrlTemplate& c : m_template->controls) {
    if (c.id != id) continue;
    const bool edge = m_template->exstyle & WS_EX_CLIENTEDGE;
    const QPoint origin = edge ? QPoint(k_clientEdge, k_clientEdge) : QPoint();
    const QSize grown = size() - TemplateWindowSize();
    QRect r = dlg_map_rect(QRect(c.x, c.y, c.cx, c.cy), dlg_base_units(font())).translated(origin);
    r.setSize(r.size() + grown);
    w->setGeometry(r);
    return;
  }
}

void CDialog::MapCommand(UINT id, std::function<void()> handler, UINT code) {
  m_commands[{id, code}] = std::move(handler);
}

void CDialog::MapUpdate(UINT id, std::function<void(CCmdUI*)> handler) { m_updates[id] = std::move(handler); }

bool CDialog::HasCommandHandler(UINT id, UINT code) const { return m_commands.count({id, code}) > 0; }

bool CDialog::RunUpdateHandler(CCmdUI* ui) {
  auto it = m_updates.find(ui->m_nID);
  if (it == m_updates.end()) return false;
  it->second(ui);
  return true;
}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
  const UINT id = LOWORD(wParam), code = HIWORD(wParam);
  auto it = m_commands.find({id, code});
  if (it != m_commands.end()) {
    const std::function<void()> handler = it->second;  // the handler may change the map
    handler();
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDOK) {
    OnOK();
    return TRUE;
  }
  if (code == BN_CLICKED && id == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

BOOL CDialog::OnInitDialog() { return UpdateData(FALSE); }

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::WindowProc(UINT, WPARAM, LPARAM) { return 0; }

// Enter presses the dialog's default button, or is OK when it has none.
void CDialog::keyPressEvent(QKeyEvent* e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  if (!enter || (e->modifiers() & ~Qt::KeypadModifier)) {
    QDialog::keyPressEvent(e);
    return;
  }
  for (QPushButton* b : findChildren<QPushButton*>()) {
    if (owner_dialog(b) == this && b->isDefault() && b->isVisibleTo(this)) {
      if (b->isEnabled()) b->click();
      return;
    }
  }
  OnOK();
}

void CDialog::reject() { OnCancel(); }

void CDialog::paintEvent(QPaintEvent* e) {
  QDialog::paintEvent(e);
  if (!m_template || !(m_template->exstyle & WS_EX_CLIENTEDGE)) return;
  QPainter p(this);
  QStyleOptionFrame opt;
  opt.initFrom(this);
  opt.rect = rect();
  opt.lineWidth = k_clientEdge;
  opt.midLineWidth = 0;
  opt.state |= QStyle::State_Sunken;
  style()->drawPrimitive(QStyle::PE_Frame, &opt, &p, this);
}
