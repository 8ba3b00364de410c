// Dialog templates into widgets: unit conversion, the window classes the
// templates name, and the commands their controls report.
#include "DialogBuilder.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTreeWidget>

#include <QGroupBox>

namespace {

// What the builder records on each control it places: a child object of the
// control, so it lives and dies with it.
class DlgControl : public QObject {
 public:
  DlgControl(QWidget* control, int id, DWORD style) : QObject(control), m_id(id), m_style(style) {}
  int m_id;
  DWORD m_style;
};

const DlgControl* control_of(const QWidget* w) {
  for (const QObject* o : w->children())
    if (auto* c = dynamic_cast<const DlgControl*>(o)) return c;
  return nullptr;
}

// Registered classes, keyed by lower-case name: window classes ignore case.
std::map<QString, CtrlFactory>& registry() {
  static std::map<QString, CtrlFactory> classes;
  return classes;
}

// The widget a factory fills: `bound` when it is a W (nullptr when it is
// something else), else a new W.
template <class W>
W* widget_for(QWidget* bound) {
  return bound ? qobject_cast<W*>(bound) : new W;
}

// A static's text as the platform shows it: '&' marks the next character as
// its mnemonic and is not drawn, "&&" is one '&'.
QString without_prefix(const QString& text) {
  QString out;
  for (int i = 0; i < int(text.size()); ++i) {
    if (text[i] == u'&' && i + 1 < int(text.size()))
      ++i;
    else if (text[i] == u'&')
      continue;
    out += text[i];
  }
  return out;
}

// Reports clicks and double clicks of a static with SS_NOTIFY.
class StaticNotify : public QObject {
 public:
  StaticNotify(QObject* parent, int id, CtrlCommand command)
      : QObject(parent), m_id(id), m_command(std::move(command)) {}

  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress)
      m_command(m_id, STN_CLICKED);
    else if (e->type() == QEvent::MouseButtonDblClick)
      m_command(m_id, STN_DBLCLK);
    return QObject::eventFilter(watched, e);
  }

 private:
  int m_id;
  CtrlCommand m_command;
};

QWidget* make_static(const CtrlTemplate& c, QWidget* bound) {
  auto* label = widget_for<QLabel>(bound);
  if (!label) return bound;
  const DWORD type = c.style & SS_TYPEMASK;
  if (type == SS_BITMAP || type == SS_ICON) {
    // A picture static names its image and takes the image's size.
    int id = 0;
    QPixmap pixmap;
    if (app_resources().Id(c.text, &id))
      pixmap = type == SS_BITMAP ? res_bitmap(id) : res_icon(id).pixmap(QSize(32, 32));
    label->setPixmap(pixmap);
    return label;
  }
  label->setText((c.style & SS_NOPREFIX) ? c.text : without_prefix(c.text));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  const Qt::Alignment h = type == SS_CENTER ? Qt::AlignHCenter : type == SS_RIGHT ? Qt::AlignRight : Qt::AlignLeft;
  label->setAlignment(h | Qt::AlignTop);
  if (c.style & SS_SUNKEN) label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  return label;
}

// A group box frames other controls and lets their clicks through.
QWidget* make_group_box(const CtrlTemplate& c, QWidget* bound) {
  auto* box = widget_for<QGroupBox>(bound);
  if (!box) return bound;
  box->setTitle(c.text);
  box->setAttribute(Qt::WA_TransparentForMouseEvents);
  return box;
}

// The dialog (or page) that holds `w`: its nearest dialog ancestor, else its
// window.
QWidget* holder_of(QWidget* w) {
  QWidget* owner = w->parentWidget();
  while (owner && !qobject_cast<QDialog*>(owner) && !owner->isWindow()) owner = owner->parentWidget();
  return owner;
}

// A push button that has the focus is its window's default button while it
// has it, as on the templates' platform, however the focus came (the window
// opening or coming back to the front, Tab, a click): it shows the default
// frame, Enter presses it, and no other button of the window shows the
// frame. When the focus goes on to a control that is not a push button, the
// template's default button (BS_DEFPUSHBUTTON) of the dialog holding that
// control has the frame again, and Enter there goes on to the dialog (its
// default button, or OK). A window that loses the focus to another window
// keeps its frame; coming back, it gives the frame to where its focus is
// then, which the program may have moved meanwhile (the data exchange puts
// it on a field after its message box) without any button seeing it go.
class FocusedButtonIsDefault : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    auto* button = qobject_cast<QPushButton*>(watched);
    if (!button) return QObject::eventFilter(watched, e);
    switch (e->type()) {
      case QEvent::KeyPress: {
        auto* k = static_cast<QKeyEvent*>(e);
        const bool enter = k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter;
        if (!enter || (k->modifiers() & ~Qt::KeypadModifier) || !button->isEnabled()) return false;
        button->click();
        return true;
      }
      case QEvent::FocusIn: frame_alone(button, button); return false;
      case QEvent::WindowActivate: {
        // A push button with the focus takes the frame as the focus comes in.
        QWidget* now = button->window()->focusWidget();
        if (!now || is_framing_button(now)) return false;
        QPushButton* framed = template_default(holder_of(now));
        if (button->isDefault() != (button == framed)) frame_alone(button, framed);
        return false;
      }
      case QEvent::FocusOut: {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(e)->reason();
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
        // A push button taking the focus takes the frame itself.
        QWidget* now = QApplication::focusWidget();
        if (is_framing_button(now)) return false;
        QWidget* holder = now && now->window() == button->window() ? holder_of(now) : holder_of(button);
        frame_alone(button, template_default(holder));
        return false;
      }
      default: return false;
    }
  }

 private:
  static bool is_framing_button(QWidget* w) {
    return qobject_cast<QPushButton*>(w) &&
           w->findChild<FocusedButtonIsDefault*>(QString(), Qt::FindDirectChildrenOnly);
  }
  // Gives the frame of the window that holds `any` to `framed` (nullptr: to
  // no button), taking it from every other push button of that window, those
  // of its pages too.
  static void frame_alone(QWidget* any, QPushButton* framed) {
    for (QPushButton* b : any->window()->findChildren<QPushButton*>())
      if (b != framed && b->isDefault()) b->setDefault(false);
    if (framed) framed->setDefault(true);
  }
  // The BS_DEFPUSHBUTTON button of `holder` itself, not of a page in it.
  static QPushButton* template_default(QWidget* holder) {
    if (!holder) return nullptr;
    for (QPushButton* b : holder->findChildren<QPushButton*>())
      if ((dlg_style(b) & BS_TYPEMASK) == BS_DEFPUSHBUTTON && holder_of(b) == holder) return b;
    return nullptr;
  }
};

QWidget* make_button(const CtrlTemplate& c, QWidget* bound) {
  if ((c.style & BS_TYPEMASK) == BS_GROUPBOX) return make_group_box(c, bound);
  auto* b = widget_for<QPushButton>(bound);
  if (!b) return bound;
  b->setText(c.text);
  b->setAutoDefault(false);
  b->setDefault((c.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON);
  if (!b->findChild<FocusedButtonIsDefault*>(QString(), Qt::FindDirectChildrenOnly))
    b->installEventFilter(new FocusedButtonIsDefault(b));
  return b;
}

// Typed characters other than digits never reach a digits-only edit; text
// pasted into it, and text the program sets, are taken as they are.
class DigitsOnly : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return QObject::eventFilter(watched, e);
    auto* k = static_cast<QKeyEvent*>(e);
    if (k->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    for (QChar ch : k->text())
      if (ch.isPrint() && !(ch >= u'0' && ch <= u'9')) return true;
    return false;
  }
};

QWidget* make_edit(const CtrlTemplate& c, QWidget* bound) {
  if (c.style & ES_MULTILINE) {
    auto* e = widget_for<QPlainTextEdit>(bound);
    if (!e) return bound;
    e->setPlainText(c.text);
    e->setReadOnly(c.style & ES_READONLY);
    if (c.style & ES_AUTOHSCROLL) e->setLineWrapMode(QPlainTextEdit::NoWrap);
    if (!(c.style & WS_BORDER)) e->setFrameStyle(QFrame::NoFrame);
    return e;
  }
  auto* e = widget_for<QLineEdit>(bound);
  if (!e) return bound;
  e->setText(c.text);
  e->setReadOnly(c.style & ES_READONLY);
  e->setFrame(c.style & WS_BORDER);
  if (c.style & ES_NUMBER) e->installEventFilter(new DigitsOnly(e));
  return e;
}

QWidget* make_combo(const CtrlTemplate& c, QWidget* bound) {
  auto* combo = widget_for<QComboBox>(bound);
  if (!combo) return bound;
  const DWORD type = c.style & CBS_TYPEMASK;
  combo->setEditable(type == CBS_DROPDOWN || type == CBS_SIMPLE);
  combo->setInsertPolicy(QComboBox::NoInsert);
  if (combo->isEditable()) combo->setEditText(c.text);
  return combo;
}

QWidget* make_progress(const CtrlTemplate&, QWidget* bound) {
  auto* p = widget_for<QProgressBar>(bound);
  if (!p) return bound;
  p->setTextVisible(false);
  p->setRange(0, 100);
  p->setValue(0);
  return p;
}

QWidget* make_tree(const CtrlTemplate& c, QWidget* bound) {
  auto* t = widget_for<QTreeWidget>(bound);
  if (!t) return bound;
  t->setHeaderHidden(true);
  t->setRootIsDecorated(c.style & TVS_LINESATROOT);
  if (!(c.style & WS_BORDER)) t->setFrameStyle(QFrame::NoFrame);
  t->setHorizontalScrollBarPolicy((c.style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  // With a horizontal scroll bar an item wider than the tree keeps its whole
  // text: the column is as wide as its widest item shown, and the bar
  // reaches it.
  if (c.style & WS_HSCROLL) {
    t->header()->setStretchLastSection(false);
    t->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  }
  return t;
}

void register_builtins() {
  static bool done = false;
  if (done) return;
  done = true;
  auto& r = registry();
  r.emplace(QStringLiteral("static"), make_static);
  r.emplace(QStringLiteral("button"), make_button);
  r.emplace(QStringLiteral("edit"), make_edit);
  r.emplace(QStringLiteral("systreeview32"), make_tree);
  r.emplace(QStringLiteral("combobox"), make_combo);
  r.emplace(QStringLiteral("msctls_progress32"), make_progress);
}

bool is_dialog_face(const QString& face) {
  static const char* const faces[] = {"MS Shell Dlg",         "MS Shell Dlg 2", "MS Sans Serif",
                                      "Microsoft Sans Serif", "Tahoma",         "Segoe UI"};
  for (const char* f : faces)
    if (face.compare(QLatin1String(f), Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

int dlg_mul_div(int value, int num, int den) {
  if (den == 0) return -1;
  long long p = (long long)value * num;
  long long d = den;
  if (d < 0) p = -p, d = -d;
  return int(p >= 0 ? (p + d / 2) / d : -((-p + d / 2) / d));
}

QFont dlg_font(const DlgTemplate& t) {
  QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  if (!is_dialog_face(t.face)) f.setFamily(t.face);
  // Points to pixels as the platform rounds them, so the base units are whole.
  const QScreen* screen = QGuiApplication::primaryScreen();
  const int dpi = screen ? int(screen->logicalDotsPerInchY() + 0.5) : 96;
  f.setPixelSize(dlg_mul_div(t.points, dpi, 72));
  return f;
}

DlgBaseUnits dlg_base_units(const QFont& font) {
  const QFontMetrics fm(font);
  const int width = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return DlgBaseUnits{(width / 26 + 1) / 2, fm.height()};
}

QRect dlg_map_rect(const QRect& u, DlgBaseUnits base) {
  return QRect(dlg_mul_div(u.x(), base.cx, 4), dlg_mul_div(u.y(), base.cy, 8), dlg_mul_div(u.width(), base.cx, 4),
               dlg_mul_div(u.height(), base.cy, 8));
}

void dlg_register_class(const QString& cls, CtrlFactory factory) {
  register_builtins();
  registry()[cls.toLower()] = std::move(factory);
}

void dlg_register_class(const QString& cls, std::function<QWidget*(const CtrlTemplate&)> make) {
  dlg_register_class(
      cls, [make = std::move(make)](const CtrlTemplate& c, QWidget* bound) { return bound ? bound : make(c); });
}

void dlg_unregister_class(const QString& cls) {
  register_builtins();
  registry().erase(cls.toLower());
}

bool dlg_build(QWidget* dlg, const DlgTemplate& t, const std::map<int, QWidget*>& bound, QPoint origin,
               const CtrlCommand& command) {
  register_builtins();
  const QFont font = dlg_font(t);
  dlg->setFont(font);
  const DlgBaseUnits base = dlg_base_units(font);
  std::vector<QWidget*> made;

  for (const CtrlTemplate& c : t.controls) {
    auto b = bound.find(c.id);
    QWidget* member = b != bound.end() && c.id != IDC_STATIC ? b->second : nullptr;
    auto f = registry().find(c.cls.toLower());
    QWidget* w = f == registry().end() ? nullptr : f->second(c, member);
    if (!w) {
      for (QWidget* m : made) delete m;
      return false;
    }
    if (w != member) made.push_back(w);
    w->setParent(dlg);
    dlg_set_control(w, c.id, c.style);
    QRect r = dlg_map_rect(QRect(c.x, c.y, c.cx, c.cy), base).translated(origin);
    if (auto* label = qobject_cast<QLabel*>(w); label && !label->pixmap().isNull()) r.setSize(label->pixmap().size());
    // A drop-down combo box's height in the template includes its list.
    if (auto* combo = qobject_cast<QComboBox*>(w); combo && (c.style & CBS_TYPEMASK) != CBS_SIMPLE)
      r.setHeight(std::min(r.height(), combo->sizeHint().height()));
    // Multi-line edits stop at tabs every 32 dialog units.
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) text->setTabStopDistance(dlg_mul_div(32, base.cx, 4));
    w->setGeometry(r);
    w->setEnabled(!(c.style & WS_DISABLED));
    if (c.style & WS_TABSTOP)
      w->setFocusPolicy(Qt::StrongFocus);
    else if (w->focusPolicy() != Qt::NoFocus)
      w->setFocusPolicy(Qt::ClickFocus);
    w->setVisible(c.style & WS_VISIBLE);
    // Each control goes below those before it: the template's first is on top.
    w->lower();

    const int id = c.id;
    if (auto* button = qobject_cast<QPushButton*>(w)) {
      QObject::connect(button, &QPushButton::clicked, dlg, [command, id] { command(id, BN_CLICKED); });
    } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
      QObject::connect(edit, &QLineEdit::textChanged, dlg, [command, id] { command(id, EN_CHANGE); });
    } else if (auto* text = qobject_cast<QPlainTextEdit*>(w)) {
      QObject::connect(text, &QPlainTextEdit::textChanged, dlg, [command, id] { command(id, EN_CHANGE); });
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
      QObject::connect(combo, &QComboBox::activated, dlg, [command, id] { command(id, CBN_SELCHANGE); });
      if (combo->isEditable())
        QObject::connect(combo, &QComboBox::editTextChanged, dlg, [command, id] { command(id, CBN_EDITCHANGE); });
    } else if (qobject_cast<QLabel*>(w) && (c.style & SS_NOTIFY)) {
      w->installEventFilter(new StaticNotify(w, id, command));
    }
  }
  return true;
}

void dlg_set_control(QWidget* control, int id, DWORD style) {
  delete control_of(control);
  new DlgControl(control, id, style);
}

QWidget* dlg_item(const QWidget* dlg, int id) {
  for (QObject* o : dlg->children()) {
    auto* w = qobject_cast<QWidget*>(o);
    if (!w || w->isWindow()) continue;
    const DlgControl* c = control_of(w);
    if (c && c->m_id == id) return w;
  }
  return nullptr;
}

bool dlg_control_id(const QWidget* control, int* id) {
  const DlgControl* c = control_of(control);
  if (!c) return false;
  *id = c->m_id;
  return true;
}

DWORD dlg_style(const QWidget* control) {
  const DlgControl* c = control_of(control);
  return c ? c->m_style : 0;
}

int dlg_combo_add_string(QComboBox* combo, const QString& text) {
  int at = combo->count();
  if (dlg_style(combo) & CBS_SORT) {
    at = 0;
    while (at < combo->count() && combo->itemText(at).compare(text, Qt::CaseInsensitive) <= 0) ++at;
  }
  const QString shown = combo->isEditable() ? combo->currentText() : QString();
  const bool had = combo->currentIndex() >= 0;
  combo->insertItem(at, text);
  // Adding an item selects nothing and leaves the edit field as it was.
  if (!had) combo->setCurrentIndex(-1);
  if (combo->isEditable()) combo->setEditText(shown);
  return at;
}

int dlg_combo_cur_sel(const QComboBox* combo) {
  const int index = combo->currentIndex();
  if (!combo->isEditable()) return index;
  // What the user typed selects the item of that text, or none.
  if (index >= 0 && combo->itemText(index) == combo->currentText()) return index;
  return combo->findText(combo->currentText(), Qt::MatchFixedString | Qt::MatchCaseSensitive);
}

void dlg_combo_set_cur_sel(QComboBox* combo, int index) {
  const bool valid = index >= 0 && index < combo->count();
  combo->setCurrentIndex(valid ? index : -1);
  if (combo->isEditable()) combo->setEditText(valid ? combo->itemText(index) : QString());
}
