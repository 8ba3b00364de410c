// The tab control with one page per tab: attaching, laying out, selecting and
// destroying pages, the hooks around the user's tab changes, and the focus
// memory that makes tabbing into the control land in its current page.
#include "controls/TabCtrlSSL.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QStyleOptionTabWidgetFrame>

#include "TabPageSSL.h"
#include "framework/Dialog.h"
#include "framework/DialogBuilder.h"

namespace {

const int k_margin = 4;

// The window class of the templates' tab controls; a bound member takes the
// template's tab styles.
[[maybe_unused]] const bool k_registered = [] {
  dlg_register_class(QStringLiteral("SysTabControl32"), [](const CtrlTemplate& c, QWidget* bound) -> QWidget* {
    auto* tab = bound ? dynamic_cast<CTabCtrlSSL*>(bound) : new CTabCtrlSSL;
    if (!tab) return bound;
    tab->SetStyle(c.style);
    return tab;
  });
  return true;
}();

// The page's first control, the one the platform keeps at the top of the
// stacking order: the first child in creation order, which Qt's focus chain
// keeps (the children list itself follows the stacking order).
QWidget* first_child(QWidget* page) {
  for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain())
    if (w->parentWidget() == page && !w->isWindow()) return w;
  return nullptr;
}

void give_focus(QWidget* w) {
  if (w) w->setFocus(Qt::OtherFocusReason);
}

}  // namespace

CTabCtrlSSL::CTabCtrlSSL(QWidget* parent) : QWidget(parent), m_bar(new QTabBar(this)) {
  m_bar->setDrawBase(false);
  m_bar->setExpanding(false);
  m_bar->setUsesScrollButtons(true);
  m_bar->setFocusPolicy(Qt::NoFocus);
  setFocusPolicy(Qt::ClickFocus);
  QObject::connect(m_bar, &QTabBar::currentChanged, this, [this](int index) { OnCurrentChanged(index); });
  PlaceBar();
}

// Pages that belong to their owner leave with their objects intact.
CTabCtrlSSL::~CTabCtrlSSL() {
  for (TabDelete& t : m_pages)
    if (t.pWnd && !t.bDelete && t.pWnd->parentWidget() == this) t.pWnd->setParent(nullptr);
}

int CTabCtrlSSL::AppendPage(const QString& title, int pageId, QWidget* page, int bDelete) {
  const int n = m_bar->count();
  m_bSelecting = true;
  m_bar->insertTab(n, title);
  if (!page) {
    m_bar->removeTab(n);
    m_bSelecting = false;
    return -1;
  }
  m_bSelecting = false;
  m_pages.push_back(TabDelete{page, bDelete});
  m_pageIds.push_back(pageId);
  page->setParent(this);
  if (width() > 0 && height() > 0) LayoutPage(n, width(), height());
  m_focus.push_back(OnPageAdded(n, pageId) ? first_child(page) : QApplication::focusWidget());
  // Only the first page shows at once; a child of a shown window shows with
  // it unless it was hidden on purpose.
  if (n == 0) {
    page->show();
    m_nCurrent = m_bar->currentIndex();
  } else {
    page->hide();
  }
  return n;
}

int CTabCtrlSSL::AppendPage(const QString& title, int pageId, CTabPageSSL* page) {
  return AppendPage(title, pageId, static_cast<QWidget*>(page), 0);
}

BOOL CTabCtrlSSL::SelectPage(int index) {
  if (index < 0 || index >= m_bar->count()) return FALSE;
  const int cur = m_bar->currentIndex();
  if (index == cur) return TRUE;
  if (cur >= 0 && m_pages[size_t(cur)].pWnd) {
    m_focus[size_t(cur)] = QApplication::focusWidget();
    m_pages[size_t(cur)].pWnd->hide();
  }
  m_bSelecting = true;
  m_bar->setCurrentIndex(index);
  m_bSelecting = false;
  m_nCurrent = index;
  ShowPage(index);
  return TRUE;
}

void CTabCtrlSSL::LayoutPage(int index, int cx, int cy) {
  if (index == -1 || index >= int(m_pages.size()) || !m_pages[size_t(index)].pWnd) return;
  const QRect r = GetItemRect(index);
  const DWORD style = GetStyle();
  int x, y, w, h;
  if (style & TCS_VERTICAL) {
    const int strip = r.width() * GetRowCount();
    x = (style & TCS_RIGHT) ? k_margin : strip + k_margin;
    y = k_margin;
    w = cx - strip - 2 * k_margin;
    h = cy - 2 * k_margin;
  } else {
    const int strip = r.height() * GetRowCount();
    x = k_margin;
    y = (style & TCS_BOTTOM) ? k_margin : strip + k_margin;
    w = cx - 2 * k_margin;
    h = cy - strip - 2 * k_margin;
  }
  m_pages[size_t(index)].pWnd->setGeometry(x, y, w, h);
}

void CTabCtrlSSL::OnDestroy() {
  for (int i = int(m_pages.size()) - 1; i >= 0; --i) {
    OnPageClosing(i, m_pageIds[size_t(i)]);
    QWidget* page = m_pages[size_t(i)].pWnd;
    if (!page) continue;
    if (auto* dlg = dynamic_cast<CDialog*>(page)) dlg->DestroyWindow();
    page->hide();
    if (m_pages[size_t(i)].bDelete)
      delete page;
    else
      page->setParent(nullptr);
  }
  m_pages.clear();
  m_focus.clear();
  m_pageIds.clear();
}

QWidget* CTabCtrlSSL::GetPage(int index) const {
  return index >= 0 && index < int(m_pages.size()) ? m_pages[size_t(index)].pWnd.data() : nullptr;
}

QWidget* CTabCtrlSSL::GetFocusWindow(int index) const {
  return index >= 0 && index < int(m_focus.size()) ? m_focus[size_t(index)].data() : nullptr;
}

void CTabCtrlSSL::SetStyle(DWORD style) {
  m_dwStyle = style;
  PlaceBar();
  update();
}

QSize CTabCtrlSSL::SizeForPage(QSize page) const {
  const int strip = Strip();
  const QSize margins(2 * k_margin, 2 * k_margin);
  return page + margins + ((GetStyle() & TCS_VERTICAL) ? QSize(strip, 0) : QSize(0, strip));
}

BOOL CTabCtrlSSL::OnCommand(WPARAM wParam, LPARAM lParam) {
  auto* owner = dynamic_cast<CDialog*>(parentWidget());
  return owner ? owner->OnCommand(wParam, lParam) : FALSE;
}

void CTabCtrlSSL::OnCurrentChanged(int index) {
  if (m_bSelecting) return;
  OnSelChanging(m_nCurrent);
  m_nCurrent = index;
  OnSelChange(index);
}

void CTabCtrlSSL::OnSelChanging(int current) {
  if (current < 0 || current >= int(m_pages.size())) return;
  OnPageHiding(current, m_pageIds[size_t(current)]);
  if (QWidget* page = m_pages[size_t(current)].pWnd) {
    m_focus[size_t(current)] = QApplication::focusWidget();
    page->hide();
  }
}

void CTabCtrlSSL::OnSelChange(int current) {
  if (current < 0 || current >= int(m_pages.size())) return;
  ShowPage(current);
  OnPageShown(current, m_pageIds[size_t(current)]);
}

// Lays out, shows and focuses the page of a newly current tab (a hidden
// widget cannot take the focus, so it is shown first).
void CTabCtrlSSL::ShowPage(int index) {
  QWidget* page = m_pages[size_t(index)].pWnd;
  if (!page) return;
  LayoutPage(index, width(), height());
  page->show();
  give_focus(m_focus[size_t(index)]);
}

void CTabCtrlSSL::focusInEvent(QFocusEvent* e) {
  QWidget::focusInEvent(e);
  const int cur = m_bar->currentIndex();
  if (cur >= 0 && cur < int(m_focus.size())) give_focus(m_focus[size_t(cur)]);
}

// A focus that leaves the application (nothing has it now) is not a choice of
// window inside the page, so the remembered one stays.
void CTabCtrlSSL::focusOutEvent(QFocusEvent* e) {
  QWidget::focusOutEvent(e);
  const int cur = m_bar->currentIndex();
  QWidget* now = QApplication::focusWidget();
  if (cur >= 0 && cur < int(m_focus.size()) && now) m_focus[size_t(cur)] = now;
}

void CTabCtrlSSL::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  PlaceBar();
}

int CTabCtrlSSL::Strip() const {
  const bool vertical = GetStyle() & TCS_VERTICAL;
  if (m_bar->count() > 0) return (vertical ? GetItemRect(0).width() : GetItemRect(0).height()) * GetRowCount();
  return vertical ? m_bar->sizeHint().width() : m_bar->sizeHint().height();
}

void CTabCtrlSSL::PlaceBar() {
  const DWORD style = GetStyle();
  const bool vertical = style & TCS_VERTICAL, far = style & TCS_BOTTOM;
  m_bar->setShape(vertical ? (far ? QTabBar::RoundedEast : QTabBar::RoundedWest)
                           : (far ? QTabBar::RoundedSouth : QTabBar::RoundedNorth));
  const QSize hint = m_bar->sizeHint();
  if (vertical) {
    const int h = std::min(hint.height(), height());
    m_bar->setGeometry(far ? width() - hint.width() : 0, 0, hint.width(), h);
  } else {
    const int w = std::min(hint.width(), width());
    m_bar->setGeometry(0, far ? height() - hint.height() : 0, w, hint.height());
  }
}

// The frame of the display area beside the tab strip.
void CTabCtrlSSL::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QStyleOptionTabWidgetFrame opt;
  opt.initFrom(this);
  const int strip = Strip();
  const DWORD ts = GetStyle();
  QRect r = rect();
  if (ts & TCS_VERTICAL) {
    if (ts & TCS_RIGHT)
      r.setRight(r.right() - strip);
    else
      r.setLeft(strip);
    opt.shape = (ts & TCS_RIGHT) ? QTabBar::RoundedEast : QTabBar::RoundedWest;
  } else {
    if (ts & TCS_BOTTOM)
      r.setBottom(r.bottom() - strip);
    else
      r.setTop(strip);
    opt.shape = (ts & TCS_BOTTOM) ? QTabBar::RoundedSouth : QTabBar::RoundedNorth;
  }
  opt.rect = r;
  opt.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  opt.tabBarSize = m_bar->size();
  opt.tabBarRect = m_bar->geometry();
  const int cur = m_bar->currentIndex();
  if (cur >= 0) opt.selectedTabRect = m_bar->tabRect(cur).translated(m_bar->pos());
  style()->drawPrimitive(QStyle::PE_FrameTabWidget, &opt, &p, this);
}
