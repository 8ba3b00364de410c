// Stand-in for the picture control until it arrives: a child window that
// paints a back image of its own size, made by InitBitmap.
#pragma once

#include <QImage>
#include <QPainter>
#include <QWidget>

class CChartBoard : public QWidget {
 public:
  // Records the client size and makes the back image, filled with the
  // dialog face colour; nothing when the control has no area.
  void InitBitmap() {
    if (width() < 1 || height() < 1) return;
    m_back = QImage(size(), QImage::Format_RGB32);
    m_back.fill(palette().color(QPalette::Window));
  }
  QImage* BackImage() { return m_back.isNull() ? nullptr : &m_back; }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (m_back.isNull()) return;
    QPainter(this).drawImage(rect(), m_back);
  }

 private:
  QImage m_back;
};
