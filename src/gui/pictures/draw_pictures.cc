// Draws the pictures of the conversion dialog into PNG files: the decorative picture at the left
// of the dialog (122 x 262, 256 colours) and the folder picture of the two directory buttons
// (15 x 13), also the folders of the chooser's directory list. The PNGs are committed beside this
// file; run it only to change them:
//   kav_draw_pictures src/gui/pictures
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// A database drum: the single project's project file.
void DrawDrum(QPainter& p, QRectF r, QColor body) {
  const qreal cap = r.height() * 0.22;
  QLinearGradient side(r.topLeft(), r.topRight());
  side.setColorAt(0, body.darker(130));
  side.setColorAt(0.45, body.lighter(135));
  side.setColorAt(1, body.darker(160));
  QPainterPath path;
  path.moveTo(r.left(), r.top() + cap / 2);
  path.lineTo(r.left(), r.bottom() - cap / 2);
  path.arcTo(QRectF(r.left(), r.bottom() - cap, r.width(), cap), 180, 180);
  path.lineTo(r.right(), r.top() + cap / 2);
  path.closeSubpath();
  p.setPen(QPen(body.darker(220), 1));
  p.setBrush(side);
  p.drawPath(path);
  for (qreal f : {0.42, 0.70}) {
    const qreal y = r.top() + (r.height() - cap) * f;
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(r.left(), y, r.width(), cap), 180 * 16, 180 * 16);
  }
  p.setBrush(body.lighter(150));
  p.drawEllipse(QRectF(r.left(), r.top(), r.width(), cap));
}

// A server tower with drive slots and lamps.
void DrawTower(QPainter& p, QRectF r) {
  QLinearGradient g(r.topLeft(), r.topRight());
  g.setColorAt(0, QColor(0x9a, 0xa4, 0xb1));
  g.setColorAt(0.5, QColor(0xe4, 0xe8, 0xee));
  g.setColorAt(1, QColor(0x7d, 0x87, 0x95));
  p.setPen(QPen(QColor(0x2b, 0x31, 0x3a), 1));
  p.setBrush(g);
  p.drawRoundedRect(r, 3, 3);
  p.setBrush(QColor(0x3c, 0x44, 0x50));
  for (int i = 0; i < 3; ++i) {
    p.drawRect(QRectF(r.left() + 5, r.top() + 6 + i * 8, r.width() - 10, 4));
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x3d, 0xd6, 0x5c));
  p.drawEllipse(QRectF(r.left() + 6, r.bottom() - 9, 4, 4));
  p.setBrush(QColor(0xff, 0xb0, 0x2e));
  p.drawEllipse(QRectF(r.left() + 13, r.bottom() - 9, 4, 4));
}

// A monitor showing a little process picture: the client.
void DrawMonitor(QPainter& p, QRectF r) {
  p.setPen(QPen(QColor(0x2b, 0x31, 0x3a), 1));
  p.setBrush(QColor(0xc9, 0xcf, 0xd8));
  p.drawRoundedRect(r, 3, 3);
  const QRectF screen = r.adjusted(4, 4, -4, -10);
  QLinearGradient g(screen.topLeft(), screen.bottomLeft());
  g.setColorAt(0, QColor(0x1f, 0x4e, 0x8c));
  g.setColorAt(1, QColor(0x0c, 0x24, 0x48));
  p.setBrush(g);
  p.drawRect(screen);
  // A tank and a pipe: a process picture in miniature.
  p.setPen(QPen(QColor(0x9e, 0xe6, 0xff), 1.2));
  p.setBrush(Qt::NoBrush);
  const QRectF tank(screen.left() + 4, screen.top() + 4, 9, screen.height() - 8);
  p.drawRect(tank);
  p.fillRect(QRectF(tank.left() + 1, tank.center().y(), tank.width() - 1, tank.height() / 2),
             QColor(0x3f, 0xb4, 0xff));
  p.drawLine(QPointF(tank.right(), tank.bottom() - 3),
             QPointF(screen.right() - 4, tank.bottom() - 3));
  p.drawLine(QPointF(screen.right() - 4, tank.bottom() - 3),
             QPointF(screen.right() - 4, screen.top() + 4));
  p.setPen(QPen(QColor(0x2b, 0x31, 0x3a), 1));
  p.setBrush(QColor(0x8d, 0x95, 0xa1));
  const qreal cx = r.center().x();
  p.drawRect(QRectF(cx - 4, r.bottom(), 8, 5));
  p.drawRoundedRect(QRectF(cx - 12, r.bottom() + 5, 24, 4), 2, 2);
}

void DrawArrow(QPainter& p, QPointF from, QPointF to) {
  p.setPen(QPen(QColor(0xff, 0xff, 0xff, 220), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(from, to);
  QLineF line(to, from);
  line.setLength(7);
  QLineF left = line;
  left.setAngle(line.angle() + 28);
  QLineF right = line;
  right.setAngle(line.angle() - 28);
  QPainterPath head;
  head.moveTo(to);
  head.lineTo(left.p2());
  head.lineTo(right.p2());
  head.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xff, 0xff, 0xff, 230));
  p.drawPath(head);
}

QImage DrawStep() {
  QImage image(122, 262, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, 262);
  sky.setColorAt(0, QColor(0x0b, 0x2a, 0x55));
  sky.setColorAt(0.55, QColor(0x14, 0x5d, 0x8f));
  sky.setColorAt(1, QColor(0x27, 0x9c, 0xa8));
  p.fillRect(image.rect(), sky);
  // Soft rings in the background, as a plant's piping drawn faintly.
  p.setPen(QPen(QColor(255, 255, 255, 28), 1.5));
  for (int i = 0; i < 6; ++i) {
    p.drawEllipse(QPointF(100, 40), 30 + i * 22, 30 + i * 22);
  }
  QRadialGradient glow(QPointF(61, 58), 48);
  glow.setColorAt(0, QColor(255, 255, 255, 70));
  glow.setColorAt(1, QColor(255, 255, 255, 0));
  p.setPen(Qt::NoPen);
  p.setBrush(glow);
  p.drawEllipse(QPointF(61, 58), 48, 48);

  DrawDrum(p, QRectF(43, 28, 36, 52), QColor(0xe8, 0xb4, 0x3a));
  DrawArrow(p, QPointF(52, 92), QPointF(32, 134));
  DrawArrow(p, QPointF(70, 92), QPointF(90, 134));
  DrawTower(p, QRectF(12, 144, 38, 62));
  DrawMonitor(p, QRectF(66, 148, 48, 38));
  // A link between the two new projects.
  p.setPen(QPen(QColor(0xff, 0xff, 0xff, 200), 1.5, Qt::DashLine));
  p.drawLine(QPointF(50, 176), QPointF(66, 170));

  QFont font("DejaVu Sans");
  font.setPixelSize(11);
  font.setBold(true);
  p.setFont(font);
  p.setPen(QColor(0xff, 0xff, 0xff, 235));
  p.drawText(QRectF(0, 208, 62, 16), Qt::AlignCenter, "Server");
  p.drawText(QRectF(60, 208, 62, 16), Qt::AlignCenter, "Client");
  p.setPen(QColor(0xff, 0xff, 0xff, 120));
  p.drawLine(QPointF(14, 236), QPointF(108, 236));
  font.setPixelSize(9);
  font.setBold(false);
  p.setFont(font);
  p.setPen(QColor(0xff, 0xff, 0xff, 200));
  p.drawText(QRectF(0, 240, 122, 14), Qt::AlignCenter, "Single \u2192 Client/Server");
  p.end();
  // The dialog's picture is a 256-colour bitmap.
  return image.convertToFormat(QImage::Format_Indexed8, Qt::DiffuseDither | Qt::PreferDither);
}

// 15 x 13 pixel art: k outline, y/Y folder faces, w paper, d shade, . transparent. Drawn pixel
// by pixel so that it stays crisp at its size.
QImage DrawPixels(const char* const* rows) {
  QImage image(15, 13, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < 15 && rows[y][x] != '\0'; ++x) {
      QColor c;
      switch (rows[y][x]) {
        case 'k':
          c = QColor(0x6b, 0x4e, 0x0b);
          break;
        case 'y':
          c = QColor(0xf2, 0xcf, 0x6a);
          break;
        case 'Y':
          c = QColor(0xf7, 0xd8, 0x5c);
          break;
        case 'w':
          c = QColor(0xff, 0xf6, 0xcf);
          break;
        case 'd':
          c = QColor(0xc9, 0x9a, 0x22);
          break;
        default:
          continue;
      }
      image.setPixelColor(x, y, c);
    }
  }
  return image;
}

// A closed folder: the directory buttons and the subfolders of the directory list.
const char* const kFolder[] = {
    "...............",  //
    ".kkkkk.........",  //
    "kyyyyyk........",  //
    "kYYYYYYkkkkkkk.",  //
    "kYwwwwwwwwwwwYk",  //
    "kYwYYYYYYYYYYYk",  //
    "kYwYYYYYYYYYYYk",  //
    "kYwYYYYYYYYYYYk",  //
    "kYwYYYYYYYYYYYk",  //
    "kYYYYYYYYYYYYdk",  //
    "kdddddddddddddk",  //
    ".kkkkkkkkkkkkk.",  //
    "...............",  //
};

// An open folder: the current directory and its ancestors in the directory list.
const char* const kOpenFolder[] = {
    "...............",  //
    ".kkkk..........",  //
    "kyyyyk.........",  //
    "kYYYYYkkkkkk...",  //
    "kYYYYYYYYYYYk..",  //
    "kYYkkkkkkkkkkkk",  //
    "kYkwwwwwwwwwwwk",  //
    "kYkwwwwwwwwwwk.",  //
    "kkwwwwwwwwwwwk.",  //
    "kkwwwwwwwwwwk..",  //
    "kwwwwwwwwwwwk..",  //
    "kkkkkkkkkkkk...",  //
    "...............",  //
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: kav_draw_pictures OUTDIR\n");
    return 2;
  }
  const QDir out(QString::fromLocal8Bit(argv[1]));
  bool ok = DrawStep().save(out.filePath("step.png"));
  ok = DrawPixels(kFolder).save(out.filePath("folder.png")) && ok;
  ok = DrawPixels(kOpenFolder).save(out.filePath("folder_open.png")) && ok;
  return ok ? 0 : 1;
}
