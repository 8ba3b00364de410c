// List box, progress bar and trackbar: the members of their window classes
// that the dialogs use, on Qt's item view, progress bar and slider.
#include "Controls.h"

#include <QScrollBar>

#include "DialogBuilder.h"

namespace {

const int k_textRole = Qt::UserRole;  // the line as added, line breaks and all

}  // namespace

CListBox::CListBox(QWidget* parent) : QListWidget(parent) {
  // Rows of one height keep a list of thousands of lines cheap to lay out in
  // one pass (a list laid out in batches would scroll only as far as the
  // batches done so far); texts are clipped at the border, never shortened
  // with "...".
  setUniformItemSizes(true);
  setLayoutMode(QListView::SinglePass);
  setTextElideMode(Qt::ElideNone);
  setWordWrap(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

QString CListBox::RowText(const QString& text) {
  QString row = text;
  while (!row.isEmpty() && (row.front() == u'\r' || row.front() == u'\n')) row.remove(0, 1);
  while (!row.isEmpty() && (row.back() == u'\r' || row.back() == u'\n')) row.chop(1);
  row.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  row.replace(u'\r', u' ');
  row.replace(u'\n', u' ');
  return row;
}

int CListBox::AddString(const QString& text) {
  auto* item = new QListWidgetItem(RowText(text));
  item->setData(k_textRole, text);
  addItem(item);
  return count() - 1;
}

QString CListBox::GetText(int index) const {
  const QListWidgetItem* it = item(index);
  return it ? it->data(k_textRole).toString() : QString();
}

void CListBox::ResetContent() { clear(); }

int CListBox::SetTopIndex(int index) {
  if (index < 0 || index >= count()) return -1;
  // The scroll bar counts rows (one step per item); its maximum is as far as
  // the list can scroll.
  executeDelayedItemsLayout();
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(std::min(index, bar->maximum()));
  return 0;
}

int CListBox::GetTopIndex() const {
  if (count() == 0) return 0;
  const QModelIndex top = indexAt(QPoint(1, 1));
  return top.isValid() ? top.row() : 0;
}

int CListBox::GetLastVisibleIndex() const {
  if (count() == 0) return -1;
  const QRect view = viewport()->rect();
  int last = -1;
  for (int i = GetTopIndex(); i < count(); ++i) {
    const QRect r = visualItemRect(item(i));
    if (r.top() < view.top() || r.bottom() > view.bottom()) break;
    last = i;
  }
  return last;
}

void CListBox::ApplyStyle(DWORD style) {
  const bool always = style & LBS_DISABLENOSCROLL;
  setVerticalScrollBarPolicy(!(style & WS_VSCROLL) ? Qt::ScrollBarAlwaysOff
                             : always              ? Qt::ScrollBarAlwaysOn
                                                   : Qt::ScrollBarAsNeeded);
  setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  setFrameStyle((style & WS_BORDER) ? (QFrame::StyledPanel | QFrame::Sunken) : QFrame::NoFrame);
}

CProgressCtrl::CProgressCtrl(QWidget* parent) : QProgressBar(parent) {
  setTextVisible(false);
  setRange(0, 100);
  setValue(0);
}

void CProgressCtrl::SetRange32(int lower, int upper) {
  setRange(lower, upper);
  m_pos = value();
  m_pixel = -1;
}

void CProgressCtrl::GetRange(int& lower, int& upper) const {
  lower = minimum();
  upper = maximum();
}

// Positions can come far faster than the bar can show them: the bar is moved
// only when the filled part changes by a pixel (or reaches an end); GetPos
// gives every position at once.
int CProgressCtrl::SetPos(int pos) {
  const int previous = m_pos;
  m_pos = std::clamp(pos, minimum(), maximum());
  const int span = std::max(1, maximum() - minimum());
  const int pixel = int((long long)(m_pos - minimum()) * std::max(1, width()) / span);
  if (pixel != m_pixel || m_pos == minimum() || m_pos == maximum()) {
    m_pixel = pixel;
    setValue(m_pos);
  }
  return previous;
}

CSliderCtrl::CSliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

namespace {

// The window classes of the templates' list boxes and trackbars (progress
// bars are the builder's own); a bound member takes the template's styles.
[[maybe_unused]] const bool k_registered = [] {
  dlg_register_class(QStringLiteral("ListBox"), [](const CtrlTemplate& c, QWidget* bound) -> QWidget* {
    auto* list = bound ? dynamic_cast<CListBox*>(bound) : new CListBox;
    if (!list) return bound;
    list->ApplyStyle(c.style);
    return list;
  });
  dlg_register_class(QStringLiteral("msctls_trackbar32"), [](const CtrlTemplate& c, QWidget* bound) -> QWidget* {
    auto* slider = bound ? dynamic_cast<CSliderCtrl*>(bound) : new CSliderCtrl;
    if (!slider) return bound;
    slider->setTickPosition((c.style & TBS_NOTICKS) ? QSlider::NoTicks : QSlider::TicksBelow);
    return slider;
  });
  return true;
}();

}  // namespace
