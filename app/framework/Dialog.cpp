// Dialogs from templates: building, modeless and modal runs, the keys that
// end a dialog, the command map and the window's lifetime.
#include "Dialog.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyleOptionFrame>

#include <charconv>
#include <cmath>
#include <limits>

#include "Prompt.h"

#include "DialogBuilder.h"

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

namespace {

bool is_blank(QChar c) { return c == u' ' || c == u'\t'; }

// An integer as the framework reads one: blanks, then what a base-10
// conversion takes (sign and digits, held to the 32-bit range), then blanks
// only. A zero that does not start with '0' ("-0", "+0") is no number.
bool parse_int(const QString& text, int32_t* out) {
  int i = 0;
  const int n = int(text.size());
  while (i < n && is_blank(text[i])) ++i;
  const QChar first = i < n ? text[i] : QChar();
  int j = i;
  bool negative = false;
  if (j < n && (text[j] == u'+' || text[j] == u'-')) negative = text[j++] == u'-';
  const int digits = j;
  long long v = 0;
  for (; j < n && text[j] >= u'0' && text[j] <= u'9'; ++j) v = std::min(v * 10 + (text[j].unicode() - u'0'), 1LL << 40);
  if (j == digits) return false;
  if (negative) v = -v;
  v = std::max<long long>(std::min<long long>(v, INT32_MAX), INT32_MIN);
  if (v == 0 && first != u'0') return false;
  while (j < n && is_blank(text[j])) ++j;
  if (j != n) return false;
  *out = int32_t(v);
  return true;
}

// A decimal number: blanks, [sign] digits [. digits] or . digits, an optional
// exponent, blanks. Infinities, NaN and hexadecimal forms are no numbers;
// a value beyond the double range is held at infinity (or 0 when tiny). As
// with integers, a zero must start with '0'.
bool parse_double(const QString& text, double* out) {
  static const QRegularExpression form(
      QStringLiteral("^[ \\t]*([+-]?)((?:[0-9]+\\.?[0-9]*|\\.[0-9]+)(?:[eE]([+-]?[0-9]+))?)[ \\t]*$"));
  const QRegularExpressionMatch m = form.match(text);
  if (!m.hasMatch()) return false;
  const QByteArray body = m.captured(2).toLatin1();
  double v = 0;
  const auto r = std::from_chars(body.constData(), body.constData() + body.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    const bool tiny = m.captured(3).startsWith(u'-');
    v = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (r.ec != std::errc()) {
    return false;
  }
  if (m.captured(1) == QStringLiteral("-")) v = -v;
  const QString rest = text.trimmed();
  if (v == 0 && !rest.startsWith(u'0')) return false;
  *out = v;
  return true;
}

QString message_text(UINT id) {
  QString text;
  res_string(id, &text);
  return text;
}

}  // namespace

void CDataExchange::Fail(UINT id, const QString& arg1, const QString& arg2) {
  QString text = message_text(id);
  text.replace(QStringLiteral("%1"), arg1).replace(QStringLiteral("%2"), arg2);
  prompt_message_box(m_pDlgWnd, text, prompt_app_title(), MB_OK | MB_ICONEXCLAMATION);
  if (QWidget* w = m_pDlgWnd->GetDlgItem(m_idLastControl)) {
    w->setFocus(Qt::OtherFocusReason);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->selectAll();
  }
  m_bFail = TRUE;
}

namespace {

// A numeric field: parsed into `value` when saving (failing with message
// `fail_id`), formatted into the control when loading.
template <class T, class Parse, class Format>
void ddx_number(CDataExchange* pDX, int id, T& value, Parse parse, UINT fail_id, Format format) {
  if (!pDX->Active()) return;
  pDX->m_idLastControl = id;
  if (pDX->m_bSaveAndValidate) {
    T v{};
    if (!parse(pDX->m_pDlgWnd->GetDlgItemText(id), &v)) return pDX->Fail(fail_id);
    value = v;
  } else {
    pDX->m_pDlgWnd->SetDlgItemText(id, format(value));
  }
}

QString format_double(double v) { return QString::asprintf("%.15g", v); }

}  // namespace

void DDX_Text(CDataExchange* pDX, int id, int32_t& value) {
  ddx_number(pDX, id, value, parse_int, AFX_IDP_PARSE_INT, [](int32_t v) { return QString::number(v); });
}

void DDX_Text(CDataExchange* pDX, int id, double& value) {
  ddx_number(pDX, id, value, parse_double, AFX_IDP_PARSE_REAL, format_double);
}

void DDV_MinMaxInt(CDataExchange* pDX, int32_t value, int32_t minVal, int32_t maxVal) {
  if (!pDX->Active() || !pDX->m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal)
    pDX->Fail(AFX_IDP_PARSE_INT_RANGE, QString::number(minVal), QString::number(maxVal));
}

void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal) {
  if (!pDX->Active() || !pDX->m_bSaveAndValidate) return;
  if (value < minVal || value > maxVal)
    pDX->Fail(AFX_IDP_PARSE_REAL_RANGE, format_double(minVal), format_double(maxVal));
}

CDialog::CDialog(UINT nIDTemplate, QWidget* parent) : QDialog(parent), m_nIDTemplate(nIDTemplate) {}

CDialog::~CDialog() = default;

BOOL CDialog::Build(UINT nIDTemplate, QWidget* parent) {
  if (m_bBuilt) return FALSE;
  m_nIDTemplate = nIDTemplate;
  m_template = res_dialog(int(nIDTemplate));
  if (!m_template) return FALSE;
  const DWORD style = m_template->style;
  if (style & WS_CHILD)
    setParent(parent, Qt::Widget);
  else
    setParent(parent, dlg_window_flags(style, parent != nullptr));
  if ((style & WS_CAPTION) == WS_CAPTION) setWindowTitle(m_template->caption);

  std::map<int, QWidget*> bound;
  CDataExchange bind;
  bind.m_bind = &bound;
  DoDataExchange(&bind);

  const bool edge = m_template->exstyle & WS_EX_CLIENTEDGE;
  const QPoint origin = edge ? QPoint(k_clientEdge, k_clientEdge) : QPoint();
  if (!dlg_build(this, *m_template, bound, origin, [this](int id, int code) {
        if (m_nLockNotify == 0) OnCommand(MAKEWPARAM(id, code), 0);
      }))
    return FALSE;
  m_bBuilt = true;

  const QSize size = TemplateWindowSize();
  if (!(style & WS_CHILD) && !(style & WS_THICKFRAME))
    setFixedSize(size);
  else
    resize(size);

  m_hWnd = std::make_unique<CWindowHandle>([this](UINT msg, WPARAM wp, LPARAM lp) { return WindowProc(msg, wp, lp); });
  m_bCreated = true;
  return TRUE;
}

BOOL CDialog::Create(UINT nIDTemplate, QWidget* parent) {
  if (!Build(nIDTemplate, parent)) return FALSE;
  if (OnInitDialog()) FocusFirstTabItem();
  if (m_template->style & WS_VISIBLE) show();
  return TRUE;
}

INT_PTR CDialog::DoModal() {
  if (!Build(m_nIDTemplate, parentWidget())) return -1;
  if (OnInitDialog()) FocusFirstTabItem();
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
  dx.m_pDlgWnd = this;
  ++m_nLockNotify;
  DoDataExchange(&dx);
  --m_nLockNotify;
  return !dx.m_bFail;
}

QWidget* CDialog::GetDlgItem(int id) const { return dlg_item(this, id); }

QString CDialog::GetDlgItemText(int id) const {
  const QWidget* w = GetDlgItem(id);
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* e = qobject_cast<const QPlainTextEdit*>(w)) return e->toPlainText();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  return QString();
}

// The text is written only when it differs, so an unchanged field reports
// no change.
void CDialog::SetDlgItemText(int id, const QString& text) {
  QWidget* w = GetDlgItem(id);
  if (GetDlgItemText(id) == text) return;
  if (auto* e = qobject_cast<QLineEdit*>(w))
    e->setText(text);
  else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
    e->setPlainText(text);
  else if (auto* c = qobject_cast<QComboBox*>(w))
    c->setEditText(text);
  else if (auto* l = qobject_cast<QLabel*>(w))
    l->setText(text);
  else if (auto* b = qobject_cast<QAbstractButton*>(w))
    b->setText(text);
  else if (auto* g = qobject_cast<QGroupBox*>(w))
    g->setTitle(text);
}

QWidget* CDialog::GetNextDlgTabItem(QWidget* control) const {
  if (!control) return nullptr;
  for (QWidget* w = control->nextInFocusChain(); w && w != control; w = w->nextInFocusChain()) {
    if (w->parentWidget() != this) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) return w;
  }
  return nullptr;
}

// The window opens with the focus on its first tab stop, as the dialog
// manager places it, not on the default button (Qt's choice when the first
// tab stop is another push button). A page's focus is its window's.
void CDialog::FocusFirstTabItem() {
  if (!isWindow()) return;
  for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
    if (w->parentWidget() != this) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
}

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

// Enter presses the dialog's default button, or is OK when it has none
// (a push button with the focus takes Enter itself and is pressed).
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
