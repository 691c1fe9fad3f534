// zelvane-screen-grab FILE.png: writes a picture of the whole X display the
// program runs on (DISPLAY) to FILE.png and prints how many colours it holds,
// "colours <n>", so that a test can tell a shown window from a blank screen.
// For the check of scripts/run under Xvfb; exit code 1 when the screen
// cannot be read or the file written.
#include <cstdio>
#include <set>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zelvane-screen-grab FILE.png\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    std::fputs("zelvane-screen-grab: no screen\n", stderr);
    return 1;
  }
  const QImage image = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
  if (image.isNull() || !image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
    std::fprintf(stderr, "zelvane-screen-grab: cannot write %s\n", argv[1]);
    return 1;
  }
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) colours.insert(row[x]);
  }
  std::printf("colours %zu\n", colours.size());
  return 0;
}
