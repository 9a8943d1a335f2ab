// Draws the application icon at the sizes the program and the desktop use, into the folder
// given as the only argument: a nine-pin serial connector above the waveform of one character
// on the line. The PNG files are committed; rebuild and rerun this only to change the picture:
//   cmake --build <build> --target tavrel-make-icon && <build>/ui/tavrel-make-icon ui/icons
// The Windows program's icon file holds the same pictures (ImageMagick, in ui/icons):
//   convert tavrel-16.png tavrel-32.png tavrel-48.png tavrel-256.png tavrel.ico
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPolygonF>
#include <QString>
#include <array>
#include <cstdio>

namespace {

// Everything is drawn on a 256-unit square and scaled to the requested size.
void DrawIcon(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);

  QLinearGradient tile(0, 0, 0, 256);
  tile.setColorAt(0.0, QColor(0x2b, 0x6c, 0xa3));
  tile.setColorAt(1.0, QColor(0x14, 0x3d, 0x63));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

  // Connector shell: a trapezoid with rounded corners, light metal.
  QPainterPath shell;
  shell.moveTo(40, 44);
  shell.lineTo(216, 44);
  shell.quadTo(228, 44, 225, 56);
  shell.lineTo(205, 128);
  shell.quadTo(202, 138, 191, 138);
  shell.lineTo(65, 138);
  shell.quadTo(54, 138, 51, 128);
  shell.lineTo(31, 56);
  shell.quadTo(28, 44, 40, 44);
  p.setBrush(QColor(0xe8, 0xec, 0xf0));
  p.setPen(QPen(QColor(0x0b, 0x26, 0x40), 6));
  p.drawPath(shell);

  // Five pins above four.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x14, 0x3d, 0x63));
  for (int i = 0; i < 5; ++i) p.drawEllipse(QPointF(64 + i * 32, 74), 10, 10);
  for (int i = 0; i < 4; ++i) p.drawEllipse(QPointF(80 + i * 32, 108), 10, 10);

  // One character on the wire: idle high, start bit low, data bits, stop bit high.
  constexpr std::array<int, 9> kBits{1, 0, 1, 0, 0, 1, 1, 0, 1};
  constexpr double kLeft = 30, kRight = 226, kHigh = 168, kLow = 212;
  const double step = (kRight - kLeft) / static_cast<double>(kBits.size());
  QPolygonF wave;
  double y = kHigh;
  wave << QPointF(kLeft, y);
  for (std::size_t i = 0; i < kBits.size(); ++i) {
    const double x = kLeft + step * static_cast<double>(i);
    const double level = kBits[i] != 0 ? kHigh : kLow;
    if (level != y) {
      wave << QPointF(x, y) << QPointF(x, level);
      y = level;
    }
  }
  wave << QPointF(kRight, y);
  QPen line(QColor(0xf5, 0xb7, 0x2e), 14);
  line.setJoinStyle(Qt::MiterJoin);
  line.setCapStyle(Qt::FlatCap);
  p.setPen(line);
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(wave);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  for (int size : {16, 32, 48, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(size / 256.0, size / 256.0);
    DrawIcon(painter);
    painter.end();
    const QString path = QStringLiteral("%1/tavrel-%2.png").arg(folder).arg(size);
    if (!image.save(path)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
      return 1;
    }
  }
  return 0;
}
